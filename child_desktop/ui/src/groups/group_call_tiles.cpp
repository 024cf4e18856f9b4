#include "groups/group_call_tiles.h"

#include "widgets/overlay.h"
#include "widgets/style.h"
#include "widgets/video_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace wdn::ui {

namespace {

const QColor kTeal(0x00, 0x89, 0x7b);
const QColor kTile(0x26, 0x32, 0x38);
constexpr int kGap = 6;

}  // namespace

int groupGridColumns(int n, bool landscape)
{
    if (n <= 1) return 1;
    if (n == 2) return landscape ? 2 : 1;
    if (n <= 4) return 2;
    return landscape ? 3 : 2;
}

std::vector<QRect> groupGridRects(int n, const QSize& box)
{
    std::vector<QRect> out;
    if (n <= 0) return out;
    const int cols = groupGridColumns(n, box.width() > box.height());
    const int rows = (n + cols - 1) / cols;
    const int w = std::max(0, (box.width() - (cols - 1) * kGap) / cols);
    const int h = std::max(0, (box.height() - (rows - 1) * kGap) / rows);
    for (int i = 0; i < n; ++i) {
        const int row = i / cols;
        const int inRow = std::min(cols, n - row * cols);
        const int left = (box.width() - (inRow * w + (inRow - 1) * kGap)) / 2;
        const int col = i % cols;
        out.emplace_back(left + col * (w + kGap), row * (h + kGap), w, h);
    }
    return out;
}

void blackPage(QWidget* page)
{
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    page->setPalette(pal);
}

QLabel* whiteLabel(const QString& text, int points, bool bold, QWidget* parent)
{
    QLabel* l = plainLabel(text, parent);
    QFont f = l->font();
    f.setPointSize(points);
    f.setBold(bold);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color:white"));
    return l;
}

QWidget* roundButton(Glyph glyph, const QString& caption, const char* name, const QColor& colour, int diameter,
                     const QColor& iconColour, std::function<void()> action, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    auto* b = new QToolButton(box);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(caption);
    b->setFixedSize(diameter, diameter);
    const int icon = static_cast<int>(std::lround(diameter * 0.45));
    b->setIconSize(QSize(icon, icon));
    b->setIcon(glyphIcon(glyph, iconColour, icon));
    b->setStyleSheet(QStringLiteral("QToolButton{background:%1;border:none;border-radius:%2px}")
                         .arg(colour.name(QColor::HexArgb))
                         .arg(diameter / 2));
    b->setCursor(Qt::PointingHandCursor);
    QObject::connect(b, &QToolButton::clicked, box, [action] { action(); });
    col->addWidget(b, 0, Qt::AlignHCenter);
    // The caption wraps under its button rather than being cut.
    QLabel* l = captionLabel(caption, box);
    QFont f = l->font();
    f.setPointSize(12);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color:white"));
    col->addWidget(l, 0, Qt::AlignHCenter);
    return box;
}

QPixmap groupAvatar(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kTeal);
    p.drawEllipse(0, 0, size, size);
    // Three heads: the group.
    const double u = size / 40.0;
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(20 * u, 15 * u), 5 * u, 5 * u);
    p.drawEllipse(QPointF(11 * u, 19 * u), 4 * u, 4 * u);
    p.drawEllipse(QPointF(29 * u, 19 * u), 4 * u, 4 * u);
    p.drawRoundedRect(QRectF(13 * u, 22 * u, 14 * u, 9 * u), 4 * u, 4 * u);
    p.drawRoundedRect(QRectF(5 * u, 24 * u, 10 * u, 7 * u), 3 * u, 3 * u);
    p.drawRoundedRect(QRectF(25 * u, 24 * u, 10 * u, 7 * u), 3 * u, 3 * u);
    return pm;
}
CallTile::CallTile(const QString& name, const QString& line, rtc::VideoRenderer* video, bool mirrored, bool micOff,
                   QWidget* parent)
    : QWidget(parent), m_name(name), m_line(line), m_micOff(micOff)
{
    setObjectName(QStringLiteral("tile"));
    setProperty("name", name);
    setProperty("line", line);
    setProperty("video", video != nullptr);
    setProperty("micOff", micOff);
    if (video) {
        m_view = new VideoView(this);
        m_view->setRenderer(video);
        m_view->setMirrored(mirrored);
        m_view->setFit(VideoView::Fit::Cover);
        m_view->setCornerRadius(12);
        m_view->lower();
    }
}

void CallTile::resizeEvent(QResizeEvent*)
{
    if (m_view) m_view->setGeometry(rect());
    layoutBar();
}

void CallTile::paintEvent(QPaintEvent*)
{
    if (m_view) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(box, kTile);
    const int d = std::max(24, std::min(width(), height()) / 3);
    const QRect circle(width() / 2 - d / 2, height() / 2 - d / 2, d, d);
    p.setPen(Qt::NoPen);
    p.setBrush(kTeal);
    p.drawEllipse(circle);
    QFont f = font();
    f.setPixelSize(d / 2);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(circle, Qt::AlignCenter, m_name.isEmpty() ? QStringLiteral("?") : m_name.left(1).toUpper());
}

void CallTile::addNameLine()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("nameLine"));
    bar->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A light shade keeps the name readable over a bright picture.
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("background:rgba(0,0,0,90);border-bottom-left-radius:12px;border-bottom-right-radius:12px"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 2, 8, 6);
    row->setSpacing(4);
    if (m_micOff) {
        auto* mic = new QLabel(bar);
        mic->setObjectName(QStringLiteral("micOff"));
        mic->setPixmap(glyphPixmap(Glyph::MicrophoneOff, Qt::white, 16));
        row->addWidget(mic);
    }
    auto* name = new ElidedLabel(m_line, bar);
    name->setStyleSheet(QStringLiteral("color:white;background:transparent"));
    row->addWidget(name, 1);
    m_bar = bar;
    bar->raise();
    layoutBar();
}

QRect CallTile::nameLine() const { return m_bar ? m_bar->geometry() : QRect(); }

void CallTile::layoutBar()
{
    if (!m_bar) return;
    const int h = m_bar->sizeHint().height();
    m_bar->setGeometry(0, height() - h, width(), h);
}

void TileGrid::resizeEvent(QResizeEvent*)
{
    const auto rects = groupGridRects(static_cast<int>(m_tiles.size()), size());
    for (size_t i = 0; i < m_tiles.size(); ++i) m_tiles[i]->setGeometry(rects[i]);
}

CallNotice::CallNotice(const QString& text, QWidget* parent, const TileGrid* grid) : QLabel(parent), m_grid(grid)
{
    setObjectName(QStringLiteral("notice"));
    setTextFormat(Qt::PlainText);
    setText(text);
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    QFont f = font();
    f.setPointSize(13);
    setFont(f);
    // The box is painted here and its room kept as margins, so its height always holds every
    // line of the text.
    setContentsMargins(12, 6, 12, 6);
    setStyleSheet(QStringLiteral("color:white"));
    parent->installEventFilter(this);
}

bool CallNotice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
    return false;
}

void CallNotice::showEvent(QShowEvent*) { place(); }

void CallNotice::place()
{
    // Once the parent's layout has placed the grid and the grid its tiles.
    if (m_placing) return;
    m_placing = true;
    QMetaObject::invokeMethod(this, [this] {
        m_placing = false;
        placeNow();
    }, Qt::QueuedConnection);
}

void CallNotice::paintEvent(QPaintEvent* event)
{
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 180));
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    QLabel::paintEvent(event);
}

void CallNotice::placeNow()
{
    if (parentWidget()->layout() && parentWidget()->layout()->indexOf(this) >= 0) return;
    const QSize box = parentWidget()->size();
    const int width = std::min(sizeHint().width(), box.width() - 24);
    const int height = heightForWidth(width);
    int bottom = box.height() - 12;
    if (m_grid) {
        // Above the name lines it would cover: the tiles say who is who.
        for (CallTile* tile : m_grid->tiles()) {
            const QRect line = tile->nameLine().translated(tile->mapTo(parentWidget(), QPoint(0, 0)));
            if (line.isEmpty() || line.top() >= bottom) continue;
            const QRect notice((box.width() - width) / 2, bottom - height, width, height);
            if (notice.intersects(line)) bottom = line.top() - 6;
        }
    }
    setGeometry((box.width() - width) / 2, std::max(0, bottom - height), width, height);
}

}  // namespace wdn::ui
