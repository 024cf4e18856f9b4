#include "chat/conversation.h"

#include "chat/chat_files.h"
#include "widgets/overlay.h"
#include "widgets/style.h"

#include "wdn/i18n.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QScrollArea>
#include <QtMath>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace wdn::ui {

namespace {

constexpr int kBubbleMaxWidth = 320;
constexpr int kBubblePadX = 12;
constexpr int kBubbleTextWidth = kBubbleMaxWidth - 2 * kBubblePadX;

QFrame* bubble(const BubbleLook& look, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("bubble"));
    frame->setProperty("mine", look.end);
    frame->setMaximumWidth(kBubbleMaxWidth);
    frame->setStyleSheet(QStringLiteral("QFrame#bubble { background: %1; border-radius: 16px; }")
                             .arg(look.background.name(QColor::HexArgb)));
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(kBubblePadX, 8, kBubblePadX, 8);
    col->setSpacing(0);
    auto ink = [](QLabel* l, const QColor& c) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, c);
        l->setPalette(p);
    };
    if (!look.name.isEmpty()) {
        auto* name = new WrapLabel(look.name, kBubbleTextWidth, frame);
        name->setObjectName(QStringLiteral("bubbleName"));
        QFont f = name->font();
        f.setPointSizeF(11);
        f.setWeight(QFont::DemiBold);
        name->setFont(f);
        ink(name, look.nameColour);
        col->addWidget(name);
    }
    auto* text = new WrapLabel(look.text, kBubbleTextWidth, frame);
    text->setObjectName(QStringLiteral("bubbleText"));
    QFont tf = text->font();
    tf.setPointSizeF(15);
    text->setFont(tf);
    ink(text, look.foreground);
    col->addWidget(text);
    col->addSpacing(2);
    QLabel* meta = plainLabel(look.meta, frame);
    meta->setObjectName(QStringLiteral("bubbleMeta"));
    QFont mf = meta->font();
    mf.setPointSizeF(10);
    meta->setFont(mf);
    QColor mc = look.foreground;
    mc.setAlphaF(static_cast<float>(look.metaOpacity));
    ink(meta, mc);
    col->addWidget(meta, 0, look.end ? Qt::AlignRight : Qt::AlignLeft);
    return frame;
}

}  // namespace

MessageInput::MessageInput(QWidget* parent, int maxChars) : QPlainTextEdit(parent), m_maxChars(maxChars)
{
    setObjectName(QStringLiteral("messageInput"));
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid #8A9199; border-radius: 8px; padding: 4px; }"));
    connect(this, &QPlainTextEdit::textChanged, this, [this] { capAndFit(); });
    capAndFit();
}

void MessageInput::keyPressEvent(QKeyEvent* e)
{
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(e->modifiers() & Qt::ShiftModifier)) {
        emit submitted();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void MessageInput::capAndFit()
{
    if (m_capping) return;
    m_capping = true;
    const QString t = toPlainText();
    if (t.size() > m_maxChars) {
        // Cut at the cap, never inside a surrogate pair.
        int cut = m_maxChars;
        if (t.at(cut - 1).isHighSurrogate()) --cut;
        setPlainText(t.left(cut));
        moveCursor(QTextCursor::End);
    }
    // One to four lines high.
    const QFontMetrics fm(font());
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        lines += b.layout() && b.layout()->lineCount() > 0 ? b.layout()->lineCount() : 1;
    // A scroll bar only once the box is at its four lines.
    setVerticalScrollBarPolicy(lines > 4 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    lines = std::clamp(lines, 1, 4);
    setFixedHeight(fm.lineSpacing() * lines + 18);
    m_capping = false;
}

ConversationView::ConversationView(Texts texts, QWidget* parent) : QWidget(parent), m_texts(std::move(texts))
{
    setAutoFillBackground(true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("titleBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 6, 8, 6);
    m_backButton = new QToolButton(bar);
    m_backButton->setObjectName(QStringLiteral("back"));
    m_backButton->setAutoRaise(true);
    m_backButton->setIconSize(QSize(22, 22));
    connect(m_backButton, &QToolButton::clicked, this, [this] { emit back(); });
    row->addWidget(m_backButton);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    // A long name is cut to the bar's width; its tooltip keeps it whole.
    m_title = new ElidedLabel(QString(), bar);
    m_title->setObjectName(QStringLiteral("title"));
    scaleFont(m_title, 1.2, true);
    m_subtitle = new ElidedLabel(QString(), bar);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    QFont sf = m_subtitle->font();
    sf.setPointSizeF(12);
    m_subtitle->setFont(sf);
    m_subtitle->hide();
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    row->addLayout(titles, 1);
    m_actions = new QHBoxLayout();
    row->addLayout(m_actions);
    col->addWidget(bar);

    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_bannerSlot = new QVBoxLayout();
    body->addLayout(m_bannerSlot);

    m_note = plainLabel(QString(), m_body);
    m_note->setObjectName(QStringLiteral("note"));
    m_note->setWordWrap(true);
    QFont nf = m_note->font();
    nf.setPointSizeF(12);
    m_note->setFont(nf);
    m_note->setStyleSheet(QStringLiteral("background: rgba(25, 118, 210, 0.08); padding: 8px 12px;"));
    body->addWidget(m_note);

    m_empty = plainLabel(QString(), m_body);
    m_empty->setObjectName(QStringLiteral("empty"));
    m_empty->setWordWrap(true);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setContentsMargins(24, 0, 24, 0);
    body->addWidget(m_empty, 1);

    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(QStringLiteral("messages"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body->addWidget(m_scroll, 1);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (!m_toEnd) return;
        m_scroll->verticalScrollBar()->setValue(max);
    });

    auto* inputRow = new QHBoxLayout();
    inputRow->setContentsMargins(8, 8, 8, 8);
    m_input = new MessageInput(m_body);
    connect(m_input, &MessageInput::submitted, this, [this] { send(); });
    inputRow->addWidget(m_input, 1, Qt::AlignBottom);
    m_sendButton = new QPushButton(m_body);
    m_sendButton->setObjectName(QStringLiteral("send"));
    m_sendButton->setFixedSize(44, 44);
    m_sendButton->setCursor(Qt::PointingHandCursor);
    m_sendButton->setIconSize(QSize(20, 20));
    m_sendButton->setStyleSheet(QStringLiteral("QPushButton { background: palette(highlight); border: none;"
                                               " border-radius: 22px; }"));
    connect(m_sendButton, &QPushButton::clicked, this, [this] { send(); });
    inputRow->addWidget(m_sendButton, 0, Qt::AlignBottom);
    body->addLayout(inputRow);
    col->addWidget(m_body, 1);
    // Without a body the title bar stays at the top.
    col->addStretch(0);
    drawIcons();
    setTexts(std::move(m_texts));
    setBubbles({});
}

void ConversationView::setTexts(Texts texts)
{
    m_texts = std::move(texts);
    m_note->setText(m_texts.note);
    m_empty->setText(m_texts.empty);
    m_input->setPlaceholderText(m_texts.hint);
    m_sendButton->setToolTip(m_texts.sendTip);
    m_sendButton->setAccessibleName(m_texts.sendTip);
}

void ConversationView::drawIcons()
{
    m_backButton->setIcon(glyphIcon(Glyph::Back, palette().color(QPalette::WindowText), 22, layoutDirection()));
    m_sendButton->setIcon(glyphIcon(Glyph::Send, Qt::white, 20, layoutDirection()));
}

void ConversationView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) drawIcons();
}

void ConversationView::setTitle(const QString& title, const QString& subtitle)
{
    m_title->setText(title);
    m_title->setToolTip(plainToolTip(title));
    m_subtitle->setText(subtitle);
    m_subtitle->setToolTip(plainToolTip(subtitle));
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void ConversationView::setBanner(QWidget* banner)
{
    if (m_banner) m_banner->deleteLater();
    m_banner = banner;
    if (banner) m_bannerSlot->addWidget(banner);
}

void ConversationView::setBare(bool bare) { m_body->setVisible(!bare); }

void ConversationView::setBubbles(const std::vector<BubbleLook>& bubbles)
{
    m_empty->setVisible(bubbles.empty());
    m_scroll->setVisible(!bubbles.empty());
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("bubbles"));
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(10, 6, 10, 6);
    col->setSpacing(0);
    for (const auto& look : bubbles) {
        auto* row = new QHBoxLayout();
        row->setContentsMargins(0, 4, 0, 4);
        QFrame* b = bubble(look, content);
        if (look.end) row->addStretch(1);
        row->addWidget(b);
        if (!look.end) row->addStretch(1);
        col->addLayout(row);
    }
    col->addStretch(1);
    QWidget* old = m_scroll->takeWidget();
    m_scroll->setWidget(content);
    if (old) old->deleteLater();
}

void ConversationView::scrollToEnd()
{
    m_toEnd = true;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ConversationView::send()
{
    const QString text = m_input->text();
    emit sendRequested(text);
    m_input->clear();
    m_input->setFocus();
}

QString metaLine(const QDateTime& at, bool pending, bool failed, const QString& sending)
{
    QString line = clockText(at);
    if (failed) return line + QStringLiteral(" · ") + notSentText();
    if (pending) line += QStringLiteral(" · ") + sending;
    return line;
}

QString notSentText()
{
    static const std::map<std::string, const char*> texts{
        {"vi", "chưa gửi được"}, {"en", "not sent"},     {"zh", "未发送"},         {"ja", "送信できませんでした"},
        {"ko", "보내지 못함"},   {"th", "ส่งไม่สำเร็จ"}, {"id", "tidak terkirim"}, {"es", "no enviado"},
        {"fr", "non envoyé"},    {"de", "nicht gesendet"}, {"pt", "não enviado"}, {"ru", "не отправлено"},
        {"ar", "لم يُرسَل"}};
    auto it = texts.find(coreLanguage());
    return QString::fromUtf8(it == texts.end() ? texts.at("en") : it->second);
}

}  // namespace wdn::ui
