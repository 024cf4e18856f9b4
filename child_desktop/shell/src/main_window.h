#pragma once
// The shell's one window: it hosts the UI's view, serves "wdn/lock" with its kiosk and
// "wdn/location" with its locator, and under "--tray" stays hidden at its first showing.

#include "locator.h"

#include "wdn/platform/channel_hub.h"
#include "wdn/platform/kiosk.h"
#include "wdn/platform/linux/x11_window.h"

#include <QObject>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace wdn::shell {

class MainWindow : public QWidget {
    Q_OBJECT
public:
    using KioskSystemFactory = std::function<std::unique_ptr<platform::KioskSystem>(platform::x11::X11Window&)>;

    // Registers "wdn/lock" and "wdn/location" on hub and attaches the window to it. Without a
    // factory the kiosk holds input through X11 when there is an X server.
    MainWindow(const QStringList& args, platform::ChannelHub& hub, platform::LocationProvider& location,
               Clock& clock, TimerSource& timers, KioskSystemFactory kioskSystem = {});
    ~MainWindow() override;

    platform::WindowController& controller() { return *m_controller; }
    platform::Kiosk& kiosk() { return *m_kiosk; }
    Locator& locator() { return *m_locator; }
    QWidget* engineView() const { return m_view; }

    // Brings the window back for a show request: shown, out of the minimised state, focused.
    void showWindow();

    void setVisible(bool visible) override;

private:
    bool m_hideAtLaunch = false;
    QWidget* m_view = nullptr;
    std::unique_ptr<platform::x11::X11Window> m_controller;
    std::unique_ptr<platform::KioskSystem> m_kioskSystem;
    std::unique_ptr<platform::Kiosk> m_kiosk;
    std::unique_ptr<Locator> m_locator;
};

// Kiosk without an X server (offscreen): screens from Qt; input cannot be held, so turning it
// on reports failure.
class NoInputKioskSystem : public platform::KioskSystem {
public:
    std::vector<QRect> screenFrames() const override;
    bool setPresentationOptions(uint64_t options) override { return options == 0; }
    void activate() override {}
};

// Refuses the application's quit requests while refuse() says so.
class QuitGuard : public QObject {
    Q_OBJECT
public:
    explicit QuitGuard(std::function<bool()> refuse, QObject* parent = nullptr)
        : QObject(parent), m_refuse(std::move(refuse))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool()> m_refuse;
};

}  // namespace wdn::shell
