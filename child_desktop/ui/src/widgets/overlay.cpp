#include "overlay.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace wdn::ui {

Overlay::Overlay(QWidget* host, bool dismissible, int cardWidth) : QWidget(host), m_dismissible(dismissible)
{
    setObjectName(QStringLiteral("overlay"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("overlayCard"));
    m_card->setAutoFillBackground(true);
    m_card->setFrameShape(QFrame::StyledPanel);
    m_card->setMaximumWidth(cardWidth);
    m_card->setMinimumWidth(std::min(cardWidth, 280));
    m_content = new QVBoxLayout(m_card);
    m_content->setContentsMargins(20, 18, 20, 14);
    m_content->setSpacing(10);
    outer->addWidget(m_card, 0, Qt::AlignCenter);
    host->installEventFilter(this);
    fitHost();
    raise();
    QWidget::show();
}

void Overlay::finish() { close(); }

bool Overlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) fitHost();
    return QWidget::eventFilter(watched, event);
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

void Overlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 110));
}

void Overlay::fitHost()
{
    if (parentWidget()) setGeometry(parentWidget()->rect());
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
    return label;
}

QString buttonText(const QString& text)
{
    QString out = text;
    return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace wdn::ui
