#pragma once
// The page on which the child reads and writes the one-to-one chat with the parents. While it
// is open the store knows (new parent messages are not unread and the file is read every 2 s).

#include "chat/chat_store.h"

#include <QPointer>
#include <QWidget>

namespace wdn::ui {

class ConversationView;

class ChatPage : public QWidget {
    Q_OBJECT
public:
    ChatPage(ChatStore& store, QWidget* parent = nullptr);
    ~ChatPage() override;
    ConversationView* view() const { return m_view; }

protected:
    // A new language: every text anew; the typed text and the messages stay.
    void changeEvent(QEvent* event) override;

private:
    void changed();
    void rebuild();
    void relabel();

    QPointer<ChatStore> m_store;
    ConversationView* m_view = nullptr;
};

// The sender's name line of a parent's message: the part of by before the first "@", else
// "chat.parents".
QString chatSenderName(const std::optional<QString>& by);

}  // namespace wdn::ui
