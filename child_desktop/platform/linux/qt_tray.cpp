#include "wdn/platform/linux/qt_tray.h"

#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace wdn::platform {

QtTray::QtTray(QObject* parent) : QObject(parent)
{
    m_icon = new QSystemTrayIcon(this);
    m_menu = new QMenu();
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A right click opens the menu by itself; a left click (or a double one) is the icon's own.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emitEvent({TrayEvent::Kind::IconDown, {}});
    });
}

QtTray::~QtTray()
{
    destroy();
}

bool QtTray::available() const { return !m_destroyed && QSystemTrayIcon::isSystemTrayAvailable(); }

void QtTray::setIcon(const QImage& image)
{
    if (m_destroyed) return;
    m_icon->setIcon(QIcon(QPixmap::fromImage(image)));
    // Shown once there is something to show; Qt docks it when a tray host appears.
    m_icon->show();
}

void QtTray::setToolTip(const QString& text)
{
    if (!m_destroyed) m_icon->setToolTip(text);
}

void QtTray::setMenu(const std::vector<TrayMenuItem>& items)
{
    if (m_destroyed) return;
    m_menu->clear();
    for (const auto& item : items) {
        QString label = item.label;
        label.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* action = m_menu->addAction(label);
        action->setObjectName(QString::fromStdString(item.key));
        action->setData(QString::fromStdString(item.key));
        const std::string key = item.key;
        connect(action, &QAction::triggered, this, [this, key] { emitEvent({TrayEvent::Kind::MenuItem, key}); });
    }
}

void QtTray::destroy()
{
    if (m_destroyed) return;
    m_destroyed = true;
    if (m_icon) {
        m_icon->hide();
        m_icon->setContextMenu(nullptr);
    }
    delete m_menu.data();
    m_listeners.clear();
}

int QtTray::addListener(Listener listener)
{
    const int id = m_nextId++;
    m_listeners[id] = std::move(listener);
    return id;
}

void QtTray::removeListener(int id) { m_listeners.erase(id); }

void QtTray::emitEvent(const TrayEvent& e)
{
    // A listener may remove itself (or others) while being told.
    auto copy = m_listeners;
    for (auto& [id, l] : copy)
        if (m_listeners.count(id)) l(e);
}

Tray& systemTray()
{
    static QtTray* tray = new QtTray();
    return *tray;
}

}  // namespace wdn::platform
