#include "status/page_routes.h"

#include "chat/chat_page.h"
#include "groups/group_pages.h"
#include "remote/rc_texts.h"
#include "remote/received_files.h"
#include "status/status_page.h"
#include "texts/comm_texts.h"
#include "widgets/page_stack.h"

#include "wdn/i18n.h"
#include "wdn/ui/app_frame.h"

#include <QDir>
#include <QPainter>
#include <QPainterPath>

namespace wdn::ui {

QImage trayIconImage()
{
    QImage img(36, 36, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shield;
    shield.moveTo(18, 2);
    shield.lineTo(32, 7);
    shield.cubicTo(32, 20, 27, 29, 18, 34);
    shield.cubicTo(9, 29, 4, 20, 4, 7);
    shield.closeSubpath();
    p.fillPath(shield, QColor(0x19, 0x76, 0xD2));
    // A heart on the shield: the family.
    QPainterPath heart;
    heart.moveTo(18, 26);
    heart.cubicTo(8, 19, 11, 10, 18, 15);
    heart.cubicTo(25, 10, 28, 19, 18, 26);
    p.fillPath(heart, Qt::white);
    return img;
}

PageRoutes::PageRoutes(StatusPageState& page, Deps deps, QObject* parent)
    : QObject(parent),
      m_page(page),
      m_deps(std::move(deps)),
      m_chat({page.env().folders.shared, page.env().folders.inbox, m_deps.clock, m_deps.timers, m_deps.watches}),
      m_groups({page.env().folders.shared, page.env().folders.inbox, m_deps.clock, m_deps.timers, m_deps.watches})
{
    if (m_deps.receivedDir.isEmpty()) m_deps.receivedDir = receivedFilesDir();
    m_chat.onMessage = [this](const ChatMsg& m) { onChat(m); };
    connect(&m_chat, &ChatStore::changed, this, [this] { onChatChanged(); });
    m_groups.onMessage = [this](const ChildGroup& g, const GroupMsg& m) { onGroupMessage(g, m); };
    connect(&m_groups, &GroupChatStore::changed, this, [this] { onGroupsChanged(); });

    auto& hooks = page.hooks();
    hooks.openChat = [this] { openChat(); };
    hooks.chatUnread = [this] { return static_cast<int>(m_chat.unread()); };
    hooks.chatLabel = [](int unread) { return qtk(unread > 0 ? "chat.new" : "chat.title"); };
    hooks.groupUnread = [this] { return static_cast<int>(m_groups.unreadTotal()); };
    hooks.groupLabel = [](int unread) { return qgt(unread > 0 ? "gc.new" : "gc.title"); };
    // The tray leaves with the UI when the parents' area ends it.
    hooks.beforeExit.push_back([self = QPointer<PageRoutes>(this)](std::function<void()> done) {
        if (self && self->m_deps.tray) self->m_deps.tray->destroy();
        done();
    });
    connect(&AppLanguage::instance(), &AppLanguage::changed, this, [this] {
        if (m_started && !m_disposed) initTray();
    });
}

PageRoutes::~PageRoutes() { dispose(); }

void PageRoutes::start()
{
    if (m_started || m_disposed) return;
    m_started = true;
    m_chat.start();
    m_groups.start();
    if (m_deps.tray)
        m_trayListener = m_deps.tray->addListener([this](const platform::TrayEvent& e) { onTrayEvent(e); });
    initTray();
}

void PageRoutes::dispose()
{
    if (m_disposed) return;
    m_disposed = true;
    m_chat.dispose();
    m_groups.dispose();
    if (m_deps.tray && m_trayListener) m_deps.tray->removeListener(m_trayListener);
    m_trayListener = 0;
    auto& hooks = m_page.hooks();
    hooks.openChat = nullptr;
    hooks.openGroups = nullptr;
    hooks.chatUnread = nullptr;
    hooks.groupUnread = nullptr;
}

bool PageRoutes::stripOnly() const { return m_page.stripMode() && !m_page.lockMode(); }

void PageRoutes::showAndFocus()
{
    m_page.env().window.show();
    m_page.env().window.focus();
}

bool PageRoutes::blocked() const { return stripOnly() || m_page.callBusy(); }

void PageRoutes::openChat()
{
    if (m_disposed || !m_page.mounted() || m_chat.pageOpen() || blocked()) return;
    overLock(m_page.pushPage([this](QWidget* parent) { return new ChatPage(m_chat, parent); }));
}

void PageRoutes::openGroups(std::optional<QString> groupId)
{
    if (m_disposed || !m_page.mounted() || m_groups.groups().empty() || m_groups.openGroup() || blocked()) return;
    if (m_groups.groups().size() == 1) groupId = m_groups.groups().front().id;
    if (groupId)
        overLock(m_page.pushPage([this, id = *groupId](QWidget* parent) { return new GroupChatPage(m_groups, id, parent); }));
    else
        overLock(m_page.pushPage([this](QWidget* parent) { return new GroupsPage(m_groups, parent); }));
}

void PageRoutes::overLock(QWidget* page)
{
    if (!page) return;
    // Messages stand over the lock screen (its chat button is the way to them).
    allowOverLock(page);
    if (PageStack* stack = m_page.pageStack()) stack->refresh();
}

void PageRoutes::onChat(const ChatMsg&)
{
    // Under a strip or a ringing or running call the message waits, counted as unread.
    if (blocked()) return;
    showAndFocus();
    openChat();
}

void PageRoutes::onGroupMessage(const ChildGroup& group, const GroupMsg&)
{
    if (blocked()) return;
    showAndFocus();
    openGroups(group.id);
}

void PageRoutes::onChatChanged() { m_page.inputsChanged(); }

void PageRoutes::onGroupsChanged()
{
    const int count = static_cast<int>(m_groups.groups().size());
    if (count != m_groupCount) {
        m_groupCount = count;
        setGroupsButton();
        initTray();
    }
    m_page.inputsChanged();
}

void PageRoutes::setGroupsButton()
{
    if (m_groupCount > 0)
        m_page.hooks().openGroups = [this] { openGroups(); };
    else
        m_page.hooks().openGroups = nullptr;
}

void PageRoutes::initTray()
{
    if (!m_deps.tray || m_disposed) return;
    platform::Tray& tray = *m_deps.tray;
    tray.setToolTip(qct("c.trayTip"));
    std::vector<platform::TrayMenuItem> items{{"open", qct("c.open")}, {"more", qct("c.askMore")}, {"chat", qtk("chat.title")}};
    if (m_groupCount > 0) items.push_back({"groups", qgt("gc.title")});
    items.push_back({"files", qrk("rc.filesFolder")});
    tray.setMenu(items);
    tray.setIcon(trayIconImage());
}

void PageRoutes::onTrayEvent(const platform::TrayEvent& e)
{
    if (m_disposed) return;
    if (e.kind == platform::TrayEvent::Kind::IconDown) {
        showAndFocus();
        return;
    }
    if (e.key == "files") {
        // The folder opens in the file manager; the window stays as it is.
        QDir().mkdir(m_deps.receivedDir);
        if (m_deps.openFolder) m_deps.openFolder(m_deps.receivedDir);
        return;
    }
    showAndFocus();
    if (e.key == "more") {
        if (m_page.mounted()) m_page.askMoreTime(false);
    } else if (e.key == "chat") {
        openChat();
    } else if (e.key == "groups") {
        openGroups();
    }
}

}  // namespace wdn::ui
