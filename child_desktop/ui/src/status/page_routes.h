#pragma once
// The pages of the window beside the home screen and the ways to them: the chat and the family
// group stores (made once, started, listened to and disposed with the page), their hooks that
// bring up a new message, the chat and groups buttons of the status and lock screens, and the
// tray icon with its menu.

#include "chat/chat_store.h"
#include "groups/group_chat_store.h"

#include "wdn/platform/tray.h"
#include "wdn/time.h"
#include "wdn/ui/dir_watch.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace wdn::ui {

class StatusPageState;

class PageRoutes : public QObject {
    Q_OBJECT
public:
    struct Deps {
        // None: the app runs without a tray icon.
        platform::Tray* tray = nullptr;
        Clock* clock = &systemClock();
        TimerSource* timers = &qtTimers();
        FolderWatchFactory watches = inotifyWatches();
        // Opens a folder in the file manager (the remote-control strips' way).
        std::function<void(const QString& folder)> openFolder;
        QString receivedDir;  // default: receivedFilesDir()
    };

    PageRoutes(StatusPageState& page, Deps deps, QObject* parent = nullptr);
    ~PageRoutes() override;

    // Starts the stores and sets up the tray.
    void start();
    void dispose();

    ChatStore& chat() { return m_chat; }
    GroupChatStore& groups() { return m_groups; }

    // Pushes the chat page unless it is open or a session strip holds the window.
    void openChat();
    // Pushes the group list, or one group's chat (always the group when there is only one).
    void openGroups(std::optional<QString> groupId = std::nullopt);
    // Hooks of the stores.
    void onChat(const ChatMsg& message);
    void onGroupMessage(const ChildGroup& group, const GroupMsg& message);
    // Icon, tool tip and menu in the current language.
    void initTray();
    void onTrayEvent(const platform::TrayEvent& event);

private:
    // A session strip (without the lock screen) must not be replaced by a page.
    bool stripOnly() const;
    // No chat or group page opens now: a strip holds the window or a call page rings or runs.
    bool blocked() const;
    // Lets a message page stand over the lock screen.
    void overLock(QWidget* page);
    void showAndFocus();
    void onChatChanged();
    void onGroupsChanged();
    void setGroupsButton();

    StatusPageState& m_page;
    Deps m_deps;
    ChatStore m_chat;
    GroupChatStore m_groups;
    int m_groupCount = 0;
    int m_trayListener = 0;
    bool m_started = false;
    bool m_disposed = false;
};

// The tray icon: the app's shield, coloured, 36 x 36 pixels for 18 points.
QImage trayIconImage();

}  // namespace wdn::ui
