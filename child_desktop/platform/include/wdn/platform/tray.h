#pragma once
// The icon in the menu bar (macOS) or the desktop's system tray (Linux) with its menu: the
// child's way back into a hidden window. Where the desktop has no tray the icon simply does not
// show and the app works without it.

#include <QImage>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace wdn::platform {

struct TrayMenuItem {
    std::string key;
    QString label;  // shown as written, never as markup or with shortcut marks
};

struct TrayEvent {
    enum class Kind { IconDown, MenuItem };
    Kind kind = Kind::IconDown;
    std::string key;  // MenuItem: the item's key
};

class Tray {
public:
    using Listener = std::function<void(const TrayEvent&)>;
    virtual ~Tray() = default;

    // Whether the desktop has a tray to show the icon in right now.
    virtual bool available() const = 0;
    // The icon, shown 18 x 18 points as a coloured image (not a template).
    virtual void setIcon(const QImage& icon) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // Replaces the whole menu, which opens on a right click.
    virtual void setMenu(const std::vector<TrayMenuItem>& items) = 0;
    // Takes the icon away for good.
    virtual void destroy() = 0;

    // Returns an id for removeListener.
    virtual int addListener(Listener listener) = 0;
    virtual void removeListener(int id) = 0;
};

// The tray of this desktop (QSystemTrayIcon on Linux); one per process, made on first use.
Tray& systemTray();

}  // namespace wdn::platform
