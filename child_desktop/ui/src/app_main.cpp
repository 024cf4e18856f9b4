#include "wdn/ui/app.h"
#include "wdn/ui/app_frame.h"

#include "rc_host.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

namespace wdn::ui {

int appMain(const QStringList& args, platform::ChannelHub& hub)
{
    if (args.contains(QStringLiteral("--rc-host"))) return runRcHost(args, hub);

    platform::WindowController* window = hub.window();
    QWidget* view = hub.view();
    if (!window || !view) {
        qWarning() << "app: the shell gave no window";
        return 1;
    }
    setUpMainWindow(*window, args.contains(QStringLiteral("--tray")));
    applyLocaleLanguage(QLocale::system().name());

    // Home page slot: the status page plugs in here.
    auto* root = new ChildApp({}, view);
    if (!view->layout()) new QVBoxLayout(view);
    view->layout()->setContentsMargins(0, 0, 0, 0);
    view->layout()->addWidget(root);
    root->followCloseEvents(*window);

    return QApplication::exec();
}

}  // namespace wdn::ui
