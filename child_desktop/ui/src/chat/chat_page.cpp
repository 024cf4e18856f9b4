#include "chat/chat_page.h"

#include "chat/conversation.h"
#include "texts/comm_texts.h"
#include "widgets/page_stack.h"
#include "widgets/style.h"

#include <QVBoxLayout>

namespace wdn::ui {

QString chatSenderName(const std::optional<QString>& by)
{
    if (!by || by->isEmpty()) return qtk("chat.parents");
    return by->section(QLatin1Char('@'), 0, 0);
}

ChatPage::ChatPage(ChatStore& store, QWidget* parent) : QWidget(parent), m_store(&store)
{
    setObjectName(QStringLiteral("chatPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new ConversationView({}, this);
    layout->addWidget(m_view);
    connect(m_view, &ConversationView::back, this, [this] { closePage(this); });
    connect(m_view, &ConversationView::sendRequested, this, [this](const QString& text) {
        if (m_store) m_store->send(text);
    });
    store.setPageOpen(true);
    store.markRead();
    relabel();
    // It opens at the newest message.
    m_view->scrollToEnd();
    connect(&store, &ChatStore::changed, this, [this] { changed(); });
    m_view->input()->setFocus();
}

ChatPage::~ChatPage()
{
    if (m_store) m_store->setPageOpen(false);
}

void ChatPage::relabel()
{
    m_view->setTexts({qtk("chat.note"), qtk("chat.empty"), qtk("chat.hint"), qtk("chat.send")});
    m_view->setTitle(qtk("chat.title"));
    rebuild();
}

void ChatPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && m_store) relabel();
}

void ChatPage::changed()
{
    if (!m_store) return;
    m_store->markRead();
    rebuild();
    m_view->scrollToEnd();
}

void ChatPage::rebuild()
{
    const QColor primary = primaryColour(this);
    const QColor surface(0xEC, 0xEF, 0xF3);
    const QColor ink = palette().color(QPalette::WindowText);
    std::vector<BubbleLook> looks;
    for (const auto& m : m_store->all()) {
        BubbleLook look;
        look.end = m.fromChild;
        look.background = m.fromChild ? primary : surface;
        look.foreground = m.fromChild ? QColor(Qt::white) : ink;
        if (!m.fromChild) {
            look.name = chatSenderName(m.by);
            look.nameColour = primary;
        }
        look.text = m.text;
        look.meta = metaLine(m.at, m.pending, m.failed, qtk("chat.sending"));
        look.metaOpacity = 0.8;
        looks.push_back(std::move(look));
    }
    m_view->setBubbles(looks);
}

}  // namespace wdn::ui
