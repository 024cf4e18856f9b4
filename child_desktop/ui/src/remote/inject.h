#pragma once
// Input injection of a remote-control session: the parent's input events become system input
// events, computed here in the product system's terms (event types, flags, virtual key codes,
// click counts, line scrolls) and posted through the platform's input backend.

#include "wdn/platform/input_backend.h"
#include "wdn/remote_input.h"
#include "wdn/time.h"

#include <QDateTime>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wdn::ui {

// The virtual key code of a key name; none for names without one (the phone keys among them).
std::optional<uint16_t> macKeyCode(std::string_view name);
// The flags of a modifier set.
uint64_t modifierFlags(const ModifierSet& mods);

class InputInjector {
public:
    virtual ~InputInjector() = default;
    // Posts the event's system events at once.
    virtual void handle(const RemoteInput& event) = 0;
    // The captured screen's id (the display id in decimal), or none for the main display.
    virtual void setScreen(const std::optional<std::string>& id) = 0;
    // The session ended: a button still held down is let go, so it does not stay pressed.
    virtual void endSession() = 0;

    // The injector of this system; none when the platform offers no way to post input.
    static std::unique_ptr<InputInjector> create();
};

class MacInjector : public InputInjector {
public:
    static constexpr int64_t kMultiClickGapMs = 450;

    explicit MacInjector(std::unique_ptr<platform::InputBackend> backend, const Clock& clock = systemClock());

    void handle(const RemoteInput& event) override;
    void setScreen(const std::optional<std::string>& id) override;
    void endSession() override;

    std::optional<int> pressedButton() const { return m_pressed; }
    std::optional<uint32_t> display() const { return m_display; }

private:
    struct Point {
        double x = 0;
        double y = 0;
    };
    Point point(double fx, double fy);
    void move(const PointerMove& e);
    void button(const PointerButton& e);
    void wheel(const Wheel& e);
    void text(const TypeText& e);
    void key(const KeyPress& e);

    std::unique_ptr<platform::InputBackend> m_backend;
    const Clock& m_clock;
    std::optional<int> m_pressed;
    std::optional<QDateTime> m_lastPress;  // none: long ago
    int m_clickCount = 0;
    std::optional<uint32_t> m_display;
    std::optional<Point> m_lastPoint;
};

}  // namespace wdn::ui
