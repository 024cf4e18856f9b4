#pragma once
// The InputInjector backend: posts system input events. The events are described in the
// product's own terms (macOS CoreGraphics event types, flags, virtual key codes and
// global display coordinates); the portable injector computes them and a backend carries
// them out. The X11 backend replays them through XTest.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace wdn::platform {

// Mouse event types of the system's event numbering.
namespace mac {
inline constexpr int kLeftMouseDown = 1;
inline constexpr int kLeftMouseUp = 2;
inline constexpr int kRightMouseDown = 3;
inline constexpr int kRightMouseUp = 4;
inline constexpr int kMouseMoved = 5;
inline constexpr int kLeftMouseDragged = 6;
inline constexpr int kRightMouseDragged = 7;
inline constexpr int kOtherMouseDown = 25;
inline constexpr int kOtherMouseUp = 26;
inline constexpr int kOtherMouseDragged = 27;

inline constexpr uint64_t kFlagShift = 0x20000;
inline constexpr uint64_t kFlagControl = 0x40000;
inline constexpr uint64_t kFlagOption = 0x80000;
inline constexpr uint64_t kFlagCommand = 0x100000;

// The integer field that carries a mouse event's click count.
inline constexpr int kFieldClickState = 1;
// Scroll units: lines.
inline constexpr int kScrollUnitLine = 1;

// Virtual key codes the backends need to know by role.
inline constexpr uint16_t kKeyCommand = 55;
}  // namespace mac

struct InputEvent {
    enum class Kind { Mouse, Key, Scroll };
    Kind kind = Kind::Mouse;

    // Mouse: event type, point in global display coordinates, button number (0 left, 1 right,
    // 2 centre) and click count (0 when not set).
    int type = 0;
    double x = 0;
    double y = 0;
    int button = 0;
    int64_t clickState = 0;

    // Key: virtual key code and direction; a key event with text types the text instead of
    // the key (the code is then 0).
    uint16_t keyCode = 0;
    bool keyDown = false;
    std::u16string text;

    // Flags of the modifier keys (mouse and key events).
    uint64_t flags = 0;

    // Scroll: line units, wheel 1 vertical (positive up), wheel 2 horizontal (positive left).
    int units = 0;
    int wheelCount = 0;
    int32_t wheel1 = 0;
    int32_t wheel2 = 0;
    int32_t wheel3 = 0;

    bool operator==(const InputEvent&) const = default;
};

struct DisplayBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const DisplayBounds&) const = default;
};

class InputBackend {
public:
    virtual ~InputBackend() = default;
    // The main display's id.
    virtual uint32_t mainDisplay() = 0;
    // A display's rectangle in global coordinates; an unknown display gives an empty one.
    virtual DisplayBounds displayBounds(uint32_t display) = 0;
    // Posts one event at once, as if it came from the user's own devices.
    virtual void post(const InputEvent& event) = 0;
};

// The backend of this system: XTest on the default X display. None when there is no display
// or it lacks the XTest extension.
std::unique_ptr<InputBackend> createInputBackend();

}  // namespace wdn::platform
