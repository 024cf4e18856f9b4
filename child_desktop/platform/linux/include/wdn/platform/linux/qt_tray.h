#pragma once
// The tray over Qt's system tray icon: the XEmbed/StatusNotifier tray of X11 desktops. The icon
// docks as soon as a tray host runs, also one that starts later.

#include "wdn/platform/tray.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <map>

namespace wdn::platform {

class QtTray : public QObject, public Tray {
    Q_OBJECT
public:
    explicit QtTray(QObject* parent = nullptr);
    ~QtTray() override;

    bool available() const override;
    void setIcon(const QImage& icon) override;
    void setToolTip(const QString& text) override;
    void setMenu(const std::vector<TrayMenuItem>& items) override;
    void destroy() override;
    int addListener(Listener listener) override;
    void removeListener(int id) override;

    // For checks against a real tray host.
    QSystemTrayIcon* icon() const { return m_icon; }
    QMenu* menu() const { return m_menu; }

private:
    void emitEvent(const TrayEvent& e);

    QPointer<QSystemTrayIcon> m_icon;
    QPointer<QMenu> m_menu;
    std::map<int, Listener> m_listeners;
    int m_nextId = 1;
    bool m_destroyed = false;
};

}  // namespace wdn::platform
