#include "groups/group_pages.h"

#include "chat/conversation.h"
#include "texts/comm_texts.h"
#include "widgets/overlay.h"
#include "widgets/page_stack.h"
#include "widgets/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace wdn::ui {

namespace {

// A card that runs its action when tapped.
class TapCard : public QFrame {
public:
    TapCard(std::function<void()> tap, QWidget* parent) : QFrame(parent), m_tap(std::move(tap))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_tap) m_tap();
    }

private:
    std::function<void()> m_tap;
};

QLabel* avatar(QWidget* parent)
{
    QPixmap pm(40, 40);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xD6, 0xE6, 0xF8));
    p.drawEllipse(0, 0, 40, 40);
    // Three heads: the group.
    p.setBrush(QColor(0x0D, 0x3C, 0x6E));
    p.drawEllipse(QPointF(20, 15), 5, 5);
    p.drawEllipse(QPointF(11, 19), 4, 4);
    p.drawEllipse(QPointF(29, 19), 4, 4);
    p.drawRoundedRect(QRectF(13, 22, 14, 9), 4, 4);
    p.drawRoundedRect(QRectF(5, 24, 10, 7), 3, 3);
    p.drawRoundedRect(QRectF(25, 24, 10, 7), 3, 3);
    p.end();
    auto* l = new QLabel(parent);
    l->setObjectName(QStringLiteral("avatar"));
    l->setPixmap(pm);
    l->setFixedSize(40, 40);
    return l;
}

QString membersLine(const QStringList& members) { return members.join(QStringLiteral(", ")); }

}  // namespace

void pushGroupChat(QWidget* from, GroupChatStore& store, const QString& groupId)
{
    for (QWidget* p = from; p; p = p->parentWidget())
        if (auto* stack = qobject_cast<PageStack*>(p)) {
            auto* page = new GroupChatPage(store, groupId, stack);
            // Opened from the list of groups: a message page like the list.
            allowOverLock(page);
            stack->push(page);
            return;
        }
}

// ---- the list ----

GroupsPage::GroupsPage(GroupChatStore& store, QWidget* parent) : QWidget(parent), m_store(&store)
{
    setObjectName(QStringLiteral("groupsPage"));
    setAutoFillBackground(true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(6, 6, 8, 6);
    m_back = new QToolButton(this);
    m_back->setObjectName(QStringLiteral("back"));
    m_back->setIcon(glyphIcon(Glyph::Back, palette().color(QPalette::WindowText), 22, layoutDirection()));
    m_back->setAutoRaise(true);
    m_back->setIconSize(QSize(22, 22));
    connect(m_back, &QToolButton::clicked, this, [this] { closePage(this); });
    bar->addWidget(m_back);
    m_title = plainLabel(qgt("gc.title"), this);
    m_title->setObjectName(QStringLiteral("title"));
    scaleFont(m_title, 1.2, true);
    bar->addWidget(m_title, 1);
    col->addLayout(bar);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = scroll;
    col->addWidget(scroll, 1);
    connect(&store, &GroupChatStore::changed, this, [this] { rebuild(); });
    rebuild();
}

void GroupsPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (!m_title || (event->type() != QEvent::LanguageChange && event->type() != QEvent::LayoutDirectionChange)) return;
    m_title->setText(qgt("gc.title"));
    m_back->setIcon(glyphIcon(Glyph::Back, palette().color(QPalette::WindowText), 22, layoutDirection()));
    rebuild();
}

void GroupsPage::rebuild()
{
    if (!m_store) return;
    auto* scroll = static_cast<QScrollArea*>(m_list);
    auto* content = new QWidget();
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(12, 6, 12, 12);
    col->setSpacing(8);
    QPointer<GroupChatStore> store = m_store;
    for (const auto& g : m_store->groups()) {
        const QString id = g.id;
        auto* card = new TapCard([this, store, id] {
            if (store) pushGroupChat(this, *store, id);
        }, content);
        card->setObjectName(QStringLiteral("groupCard"));
        card->setProperty("groupId", id);
        card->setStyleSheet(QStringLiteral("QFrame#groupCard { background: palette(base); border-radius: 12px; }"));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(12, 10, 12, 10);
        row->addWidget(avatar(card));
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        // A long name wraps (inside a word too): the card never grows past the window.
        auto* name = new WrapLabel(g.name, QWIDGETSIZE_MAX, card);
        name->setObjectName(QStringLiteral("groupName"));
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        texts->addWidget(name);
        // One line, cut to the card's width.
        auto* members = new ElidedLabel(membersLine(g.members), card);
        members->setObjectName(QStringLiteral("groupMembers"));
        QPalette mp = members->palette();
        mp.setColor(QPalette::WindowText, mutedColour(card));
        members->setPalette(mp);
        members->setToolTip(plainToolTip(membersLine(g.members)));
        texts->addWidget(members);
        row->addLayout(texts, 1);
        const int64_t unread = m_store->unreadOf(g.id);
        if (unread > 0) {
            QLabel* badge = plainLabel(QString::number(unread), card);
            badge->setObjectName(QStringLiteral("badge"));
            badge->setAlignment(Qt::AlignCenter);
            badge->setMinimumSize(24, 24);
            badge->setStyleSheet(QStringLiteral("background: #B3261E; color: white; border-radius: 12px;"
                                                " padding: 0 6px; font-weight: bold;"));
            row->addWidget(badge);
        } else {
            auto* chevron = new QLabel(card);
            chevron->setObjectName(QStringLiteral("chevron"));
            chevron->setPixmap(glyphPixmap(Glyph::Chevron, mutedColour(card), 18, layoutDirection()));
            row->addWidget(chevron);
        }
        col->addWidget(card);
    }
    col->addStretch(1);
    QWidget* old = scroll->takeWidget();
    scroll->setWidget(content);
    if (old) old->deleteLater();
}

// ---- one group ----

GroupChatPage::GroupChatPage(GroupChatStore& store, QString groupId, QWidget* parent)
    : QWidget(parent), m_store(&store), m_groupId(std::move(groupId))
{
    setObjectName(QStringLiteral("groupChatPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new ConversationView({}, this);
    layout->addWidget(m_view);
    connect(m_view, &ConversationView::back, this, [this] { closePage(this); });
    connect(m_view, &ConversationView::sendRequested, this, [this](const QString& text) {
        if (!m_store) return;
        if (const ChildGroup* g = m_store->group(m_groupId)) m_store->send(*g, text);
    });
    store.setOpenGroup(m_groupId);
    store.markRead(m_groupId);
    connect(&store, &GroupChatStore::changed, this, [this] { changed(); });
    relabel();
    m_view->scrollToEnd();
    m_view->input()->setFocus();
}

GroupChatPage::~GroupChatPage()
{
    // A second group page opened meanwhile keeps its own.
    if (m_store && m_store->openGroup() == m_groupId) m_store->setOpenGroup(std::nullopt);
}

void GroupChatPage::changed()
{
    if (!m_store) return;
    m_store->markRead(m_groupId);
    rebuild();
    m_view->scrollToEnd();
}

void GroupChatPage::relabel()
{
    m_view->setTexts({qgt("gc.note"), qgt("gc.empty"), qgt("gc.hint"), qgt("gc.send")});
    // The call buttons' tips too: they are made anew.
    clearCallButtons();
    rebuild();
}

void GroupChatPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && m_store) relabel();
}

void GroupChatPage::clearCallButtons()
{
    while (QLayoutItem* item = m_view->titleActions()->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    m_hasCalls = false;
}

void GroupChatPage::call(bool video, std::optional<QString> callId)
{
    if (!m_store || !m_store->calls || !m_store->calls->call) return;
    const ChildGroup* g = m_store->group(m_groupId);
    if (!g) return;
    m_store->calls->call(g->id, g->name, video, std::move(callId));
}

void GroupChatPage::rebuild()
{
    const ChildGroup* g = m_store->group(m_groupId);
    if (!g) {
        m_view->setTitle(qgt("gc.title"));
        m_view->setBanner(nullptr);
        m_view->setBare(true);
        clearCallButtons();
        return;
    }
    m_view->setBare(false);
    m_view->setTitle(g->name, membersLine(g->members));

    // Call buttons: only while group calls can be placed.
    const bool canCall = m_store->calls && m_store->calls->call;
    if (canCall != m_hasCalls) {
        clearCallButtons();
        m_hasCalls = canCall;
        if (canCall) {
            auto add = [this](const char* name, const QString& tip, Glyph glyph, bool video) {
                auto* b = new QToolButton(m_view);
                b->setObjectName(QString::fromLatin1(name));
                b->setToolTip(tip);
                b->setAccessibleName(tip);
                b->setAutoRaise(true);
                b->setIcon(glyphIcon(glyph, primaryColour(this), 22));
                connect(b, &QToolButton::clicked, this, [this, video] { call(video, std::nullopt); });
                m_view->titleActions()->addWidget(b);
            };
            add("videoCall", qgt("gcall.video"), Glyph::Video, true);
            add("voiceCall", qgt("gcall.audio"), Glyph::Phone, false);
        }
    }

    // The strip of a ringing call of this group.
    std::optional<QString> callId;
    if (m_store->calls && m_store->calls->callOf) callId = m_store->calls->callOf(m_groupId);
    if (callId) {
        auto* strip = new QFrame();
        strip->setObjectName(QStringLiteral("callStrip"));
        strip->setStyleSheet(QStringLiteral("QFrame#callStrip { background: #2E7D32; }"));
        auto* row = new QHBoxLayout(strip);
        row->setContentsMargins(12, 6, 12, 6);
        auto* icon = new QLabel(strip);
        icon->setPixmap(glyphPixmap(Glyph::Phone, Qt::white, 20));
        row->addWidget(icon);
        QLabel* text = plainLabel(qgt("gcall.ongoing"), strip);
        QFont f = text->font();
        f.setWeight(QFont::DemiBold);
        text->setFont(f);
        QPalette p = text->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        text->setPalette(p);
        row->addWidget(text, 1);
        auto* join = new QPushButton(buttonText(qgt("gcall.joinNow")), strip);
        join->setObjectName(QStringLiteral("joinCall"));
        join->setStyleSheet(QStringLiteral("QPushButton { background: white; color: #2E7D32; border: none;"
                                           " border-radius: 16px; padding: 6px 14px; font-weight: 600; }"));
        // Joining needs the group call page; until the app has it the strip only tells.
        join->setVisible(canCall);
        const bool video = !(m_store->calls->ringVideo && !m_store->calls->ringVideo());
        connect(join, &QPushButton::clicked, this, [this, video, id = *callId] { call(video, id); });
        row->addWidget(join);
        m_view->setBanner(strip);
    } else {
        m_view->setBanner(nullptr);
    }

    const QColor primary = primaryColour(this);
    const QColor surface(0xEC, 0xEF, 0xF3);
    const QColor sibling(0xF3, 0xE5, 0xF5);  // the tertiary container of the theme
    const QColor ink = palette().color(QPalette::WindowText);
    std::vector<BubbleLook> looks;
    for (const auto& m : m_store->messagesOf(*g)) {
        BubbleLook look;
        look.end = m.mine;
        look.background = m.mine ? primary : m.fromChild ? sibling : surface;
        look.foreground = m.mine ? QColor(Qt::white) : ink;
        if (!m.mine && !m.by.isEmpty()) {
            look.name = m.by;
            look.nameColour = ink;
        }
        look.text = m.text;
        look.meta = metaLine(m.at, m.pending, m.failed, qgt("gc.sending"));
        look.metaOpacity = 0.75;
        looks.push_back(std::move(look));
    }
    m_view->setBubbles(looks);
}

}  // namespace wdn::ui
