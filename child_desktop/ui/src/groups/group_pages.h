#pragma once
// The family groups: the list of the child's groups and one group's conversation, with the call
// buttons and the strip of a ringing group call while group calls are available.

#include "groups/group_chat_store.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;

namespace wdn::ui {

class ConversationView;

class GroupsPage : public QWidget {
    Q_OBJECT
public:
    GroupsPage(GroupChatStore& store, QWidget* parent = nullptr);

protected:
    // A new language (or writing direction): the title and the list anew.
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    QPointer<GroupChatStore> m_store;
    QWidget* m_list = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_back = nullptr;
};

class GroupChatPage : public QWidget {
    Q_OBJECT
public:
    GroupChatPage(GroupChatStore& store, QString groupId, QWidget* parent = nullptr);
    ~GroupChatPage() override;
    const QString& groupId() const { return m_groupId; }
    ConversationView* view() const { return m_view; }

protected:
    // A new language: every text anew; the typed text and the messages stay.
    void changeEvent(QEvent* event) override;

private:
    void changed();
    void rebuild();
    void relabel();
    void clearCallButtons();
    void call(bool video, std::optional<QString> callId);

    QPointer<GroupChatStore> m_store;
    QString m_groupId;
    ConversationView* m_view = nullptr;
    bool m_hasCalls = false;
};

// Pushes a group's chat page over the page that holds from (the list's cards use it).
void pushGroupChat(QWidget* from, GroupChatStore& store, const QString& groupId);

}  // namespace wdn::ui
