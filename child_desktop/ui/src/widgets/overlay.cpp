#include "overlay.h"

#include "wdn/i18n.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

namespace wdn::ui {

namespace {

// The card's content: its height is the one its width needs (wrapped texts), not the one it
// would need at its narrowest, so that the scroll area scrolls only what really does not fit.
class CardBody : public QWidget {
public:
    QSize minimumSizeHint() const override
    {
        return layout() ? QSize(layout()->totalMinimumSize().width(), 0) : QWidget::minimumSizeHint();
    }
};

}  // namespace

Overlay::Overlay(QWidget* host, bool dismissible, int cardWidth)
    : QWidget(host), m_dismissible(dismissible), m_cardWidth(cardWidth)
{
    setObjectName(QStringLiteral("overlay"));
    setAttribute(Qt::WA_DeleteOnClose);
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("overlayCard"));
    // A rounded card on the screen's base colour, like the screens' own cards.
    m_card->setFrameShape(QFrame::NoFrame);
    m_card->setStyleSheet(QStringLiteral("QFrame#overlayCard { background: palette(base); border-radius: 16px; }"));
    auto* cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    // A card taller than the window scrolls inside it instead of being cut.
    m_scroll = new QScrollArea(m_card);
    m_scroll->setObjectName(QStringLiteral("overlayScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body = new CardBody;
    m_body->setObjectName(QStringLiteral("overlayBody"));
    m_content = new QVBoxLayout(m_body);
    m_content->setContentsMargins(20, 18, 20, 14);
    m_content->setSpacing(10);
    m_scroll->setWidget(m_body);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_body->setAutoFillBackground(false);
    cardLayout->addWidget(m_scroll);
    m_body->installEventFilter(this);
    host->installEventFilter(this);
    fitHost();
    raise();
    QWidget::show();
}

void Overlay::finish() { close(); }

bool Overlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) fitHost();
    // Content shown or hidden: the card's height follows once the layout has settled.
    if (watched == m_body && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, [this] { placeCard(); }, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void Overlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCard();
}

void Overlay::mousePressEvent(QMouseEvent* event)
{
    if (m_dismissible && !m_card->geometry().contains(event->position().toPoint())) {
        emit dismissed();
        close();
        return;
    }
    QWidget::mousePressEvent(event);
}

void Overlay::keyPressEvent(QKeyEvent* event)
{
    // Escape is the dialog's way out: its cancel button while that can be pressed, else a tap
    // outside (when that closes it).
    if (event->key() == Qt::Key_Escape) {
        for (const char* name : {"cancel", "notNow"})
            if (auto* b = m_card->findChild<QAbstractButton*>(QString::fromLatin1(name)); b && b->isVisibleTo(m_card)) {
                if (b->isEnabled()) b->click();
                return;
            }
        if (m_dismissible) {
            emit dismissed();
            close();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void Overlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 110));
}

void Overlay::fitHost()
{
    if (parentWidget()) setGeometry(parentWidget()->rect());
    // Also while the host is not shown yet (no resize event reaches a hidden overlay).
    placeCard();
}

void Overlay::placeCard()
{
    // The card takes its width (up to its own), and the height its content needs at that width,
    // within the window less a margin; more than that scrolls.
    constexpr int kMargin = 12;
    // Content added after the overlay was shown is shown by the toolkit a moment later; it
    // counts now, or the card would come out too short.
    for (QWidget* w : m_body->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isVisible() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();
    const int frame = 2 * m_card->frameWidth();
    const int w = std::max(1, std::min(m_cardWidth, width() - 2 * kMargin));
    // Measured as if a scroll bar took its room: a card that fits never shows one.
    const int inner = w - frame - m_scroll->verticalScrollBar()->sizeHint().width();
    const int needed = m_content->hasHeightForWidth() ? m_content->totalHeightForWidth(inner)
                                                      : m_content->totalSizeHint().height();
    const int h = std::max(1, std::min(needed + frame, height() - 2 * kMargin));
    m_card->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

SnackBar::SnackBar(QWidget* host, TimerSource& timers) : QObject(host), m_host(host), m_timer(timers)
{
    host->installEventFilter(this);
}

void SnackBar::show(const QString& text, int64_t durationMs, int pixelSize)
{
    m_queue.push_back({text, durationMs, pixelSize});
    if (!m_label) next();
}

QString SnackBar::current() const { return m_label ? m_label->text() : QString(); }

bool SnackBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host && event->type() == QEvent::Resize) place();
    return QObject::eventFilter(watched, event);
}

void SnackBar::next()
{
    if (m_label) {
        m_label->hide();
        m_label->setObjectName(QString());
        m_label->deleteLater();
        m_label = nullptr;
    }
    if (m_queue.empty() || !m_host) return;
    const Message m = m_queue.front();
    m_queue.pop_front();
    m_label = plainLabel(m.text, m_host);
    m_label->setObjectName(QStringLiteral("snackBar"));
    m_label->setWordWrap(true);
    m_label->setMargin(14);
    m_label->setStyleSheet(QStringLiteral("background:#323232;color:white;border-radius:6px;"));
    if (m.pixelSize > 0) {
        QFont f = m_label->font();
        f.setPixelSize(m.pixelSize);
        m_label->setFont(f);
    }
    place();
    m_label->show();
    m_label->raise();
    m_timer.once(m.durationMs, [this] { next(); });
}

void SnackBar::place()
{
    if (!m_label || !m_host) return;
    const int margin = 12;
    const int width = m_host->width() - 2 * margin;
    m_label->setFixedWidth(std::max(width, 100));
    const int height = m_label->heightForWidth(m_label->width());
    m_label->setGeometry(margin, m_host->height() - height - margin, m_label->width(), height);
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    // A label starts on the screen's writing side, whatever the direction of its own text
    // (a Latin name on an Arabic screen stands at the right).
    if (label->layoutDirection() == Qt::RightToLeft) label->setAlignment(Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLabel* versionLine(QWidget* parent)
{
    QLabel* l = plainLabel(qct("c.version", {{"v", kUiVersion}}), parent);
    l->setObjectName(QStringLiteral("versionLine"));
    QFont f = l->font();
    f.setPixelSize(12);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QString plainToolTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

QString buttonText(const QString& text)
{
    QString out = text;
    return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace wdn::ui
