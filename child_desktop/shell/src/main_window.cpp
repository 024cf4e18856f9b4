#include "main_window.h"

#include "channels.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace wdn::shell {

MainWindow::MainWindow(const QStringList& args, platform::ChannelHub& hub, platform::LocationProvider& location,
                       Clock& clock, TimerSource& timers, KioskSystemFactory kioskSystem)
    : m_hideAtLaunch(args.contains(QStringLiteral("--tray")))
{
    m_locator = std::make_unique<Locator>(location, clock, timers);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new QWidget(this);
    m_view->setObjectName(QStringLiteral("engineView"));
    layout->addWidget(m_view);

    m_controller = std::make_unique<platform::x11::X11Window>(this);
    if (kioskSystem)
        m_kioskSystem = kioskSystem(*m_controller);
    else if (platform::x11::available())
        m_kioskSystem = std::make_unique<platform::x11::X11KioskSystem>(*m_controller);
    else
        m_kioskSystem = std::make_unique<NoInputKioskSystem>();
    m_kiosk = std::make_unique<platform::Kiosk>(*m_controller, *m_kioskSystem);

    // The handlers hold the window weakly: a call after it is gone is not implemented.
    QPointer<MainWindow> self(this);
    hub.setHandler(kLocationChannel,
                   makeLocationHandler([self]() -> Locator* { return self ? self->m_locator.get() : nullptr; }));
    hub.setHandler(kLockChannel,
                   makeLockHandler([self]() -> platform::Kiosk* { return self ? self->m_kiosk.get() : nullptr; }));
    hub.attachWindow(m_controller.get(), m_view);
    // Only a showing during start-up counts as the first one; the event loop starts after it.
    if (m_hideAtLaunch) QTimer::singleShot(0, this, [this] { m_hideAtLaunch = false; });
}

MainWindow::~MainWindow()
{
    // Input held by the kiosk goes back before the window does.
    if (m_kiosk && m_kiosk->isOn()) m_kiosk->set(false);
    // The UI's widgets go while the controller they listen to still exists.
    delete m_view;
}

void MainWindow::setVisible(bool visible)
{
    if (visible && m_hideAtLaunch) {
        // Started in the background: the first showing is skipped, later ones are normal.
        m_hideAtLaunch = false;
        return;
    }
    QWidget::setVisible(visible);
}

void MainWindow::showWindow()
{
    m_hideAtLaunch = false;
    m_controller->show();
    if (m_controller->isMinimized()) m_controller->restore();
    m_controller->focus();
}

std::vector<QRect> NoInputKioskSystem::screenFrames() const
{
    std::vector<QRect> out;
    for (QScreen* s : QGuiApplication::screens()) out.push_back(s->geometry());
    return out;
}

bool QuitGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && m_refuse()) {
        event->ignore();
        return true;
    }
    return false;
}

}  // namespace wdn::shell
