#include "style.h"

#include "widgets/overlay.h"

#include <QBoxLayout>
#include <QHash>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

namespace wdn::ui {

QColor primaryColour(const QWidget* w) { return w->palette().color(QPalette::Highlight); }

QColor mutedColour(const QWidget* w)
{
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(0.62f);
    return c;
}

QFrame* card(QWidget* parent, const char* name)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setStyleSheet(QStringLiteral("QFrame#%1 { background: palette(base); border-radius: 12px; }")
                         .arg(QString::fromLatin1(name)));
    return f;
}

namespace {

constexpr int kTallHeight = 52;
constexpr int kIconGap = 8;

// A button's label as shown: buttonText() doubled every "&".
QString shownLabel(QString text) { return text.replace(QStringLiteral("&&"), QStringLiteral("&")); }

// The widest word, capped: a wrapping label never needs less, nor breaks inside a word.
int longestWord(const QFontMetrics& fm, const QString& text)
{
    int longest = 0;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        longest = std::max(longest, fm.horizontalAdvance(word));
    return std::min(longest, 160);
}

// A pill at any height: a radius above half the height would be dropped and leave a square.
QString buttonSheet(ButtonKind kind, int radius, const std::optional<QColor>& fill)
{
    switch (kind) {
    case ButtonKind::Filled:
        return QStringLiteral("QPushButton { background: %1; border: none; border-radius: %2px;"
                              " font-weight: 600; }"
                              "QPushButton:disabled { background: #BDBDBD; }")
            .arg(fill ? fill->name() : QStringLiteral("palette(highlight)"))
            .arg(radius);
    case ButtonKind::Tonal:
        return QStringLiteral("QPushButton { background: #D6E6F8; border: none; border-radius: %1px;"
                              " font-weight: 600; }").arg(radius);
    case ButtonKind::Outlined:
        return QStringLiteral("QPushButton { background: transparent; border: 1px solid #8A9199;"
                              " border-radius: %1px; font-weight: 600; }").arg(radius);
    case ButtonKind::Text:
        return QStringLiteral("QPushButton { background: transparent; border: none; font-weight: 600; }");
    }
    return {};
}

// Lays text out in lines of the given width; gives the height and the widest line.
QSizeF laidOut(QTextLayout& layout, qreal width)
{
    layout.beginLayout();
    qreal y = 0, widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return {widest, y};
}

}  // namespace

WrapLabel::WrapLabel(const QString& text, int maxWidth, QWidget* parent) : QLabel(parent), m_maxWidth(maxWidth)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setWordWrap(true);
    // On a right-to-left screen every text starts at the right.
    if (layoutDirection() == Qt::RightToLeft) setAlignment(Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignTop);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

QTextOption WrapLabel::option() const
{
    QTextOption o;
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const Qt::LayoutDirection dir = text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    o.setTextDirection(dir);
    if (alignment() & Qt::AlignHCenter)
        o.setAlignment(Qt::AlignHCenter);
    else if (alignment() & Qt::AlignAbsolute)
        o.setAlignment(alignment() & Qt::AlignHorizontal_Mask);
    else
        o.setAlignment(Qt::AlignAbsolute | (dir == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
    return o;
}

int WrapLabel::heightForWidth(int width) const
{
    QTextLayout layout(text(), font());
    layout.setTextOption(option());
    const QMargins m = contentsMargins();
    return qCeil(laidOut(layout, std::max(1, width - m.left() - m.right())).height()) + m.top() + m.bottom();
}

QSize WrapLabel::sizeHint() const
{
    // The widest line it needs, up to the most it may have.
    QTextLayout layout(text(), font());
    layout.setTextOption(option());
    const QMargins m = contentsMargins();
    const int most = m_maxWidth - m.left() - m.right();
    const int w = std::min(most, qCeil(laidOut(layout, most).width()) + 1) + m.left() + m.right();
    return {w, heightForWidth(w)};
}

QSize WrapLabel::minimumSizeHint() const
{
    // Its height comes from heightForWidth at the width it gets, not from its narrowest form.
    const int w = std::min(sizeHint().width(), fontMetrics().horizontalAdvance(QLatin1Char('M')) * 3);
    const QMargins m = contentsMargins();
    return {w, fontMetrics().height() + m.top() + m.bottom()};
}

void WrapLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    QTextLayout layout(text(), font());
    layout.setTextOption(option());
    const QRect r = contentsRect();
    laidOut(layout, r.width());
    layout.draw(&p, r.topLeft());
}

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    auto* l = new WrapLabel(text, kCaptionWidth, parent);
    l->setAlignment(Qt::AlignHCenter);
    return l;
}

ActionButton::ActionButton(ButtonKind kind, const QString& text, QWidget* parent)
    : QPushButton(buttonText(text), parent), m_kind(kind)
{
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(buttonSheet(kind, m_radius, m_fill));
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QMargins ActionButton::padding() const
{
    return m_kind == ButtonKind::Text ? QMargins(10, 6, 10, 6) : QMargins(18, 8, 18, 8);
}

QString ActionButton::shownText() const { return shownLabel(text()); }

ActionButton::Parts ActionButton::arrange(int width) const
{
    ensurePolished();
    const QMargins pad = padding();
    const QSize iconSz = icon().isNull() ? QSize() : iconSize();
    const int gap = iconSz.isEmpty() ? 0 : kIconGap;
    const int textMax = std::max(1, width - pad.left() - pad.right() - iconSz.width() - gap);
    const QFontMetrics fm(font());
    const QString t = shownText();
    const QRect textBox = t.isEmpty() ? QRect()
                                      : fm.boundingRect(QRect(0, 0, textMax, 100000),
                                                        Qt::TextWordWrap | Qt::AlignHCenter, t);
    const int groupWidth = iconSz.width() + gap + std::min(textBox.width(), textMax);
    const int contentHeight = std::max(iconSz.height(), textBox.height());
    Parts parts;
    parts.height = std::max(contentHeight + pad.top() + pad.bottom(), minimumHeight());
    const int x0 = pad.left() + std::max(0, (width - pad.left() - pad.right() - groupWidth) / 2);
    const int top = (parts.height - contentHeight) / 2;
    QRect iconRect(QPoint(x0, (parts.height - iconSz.height()) / 2), iconSz);
    QRect textRect(x0 + iconSz.width() + gap, top, std::min(textBox.width(), textMax), contentHeight);
    if (layoutDirection() == Qt::RightToLeft) {
        // The icon leads on the right, the label follows it leftwards.
        textRect.moveLeft(x0);
        iconRect.moveLeft(x0 + textRect.width() + gap);
    }
    parts.icon = iconSz.isEmpty() ? QRect() : iconRect;
    parts.text = textRect;
    return parts;
}

QSize ActionButton::sizeHint() const
{
    ensurePolished();
    const QMargins pad = padding();
    const QSize iconSz = icon().isNull() ? QSize() : iconSize();
    const int gap = iconSz.isEmpty() ? 0 : kIconGap;
    // A pixel or two to spare: the wrapping measure may round up where the advance does not.
    const int width =
        pad.left() + pad.right() + iconSz.width() + gap + QFontMetrics(font()).horizontalAdvance(shownText()) + 2;
    return {width, arrange(width).height};
}

QSize ActionButton::minimumSizeHint() const
{
    ensurePolished();
    const QMargins pad = padding();
    const QSize iconSz = icon().isNull() ? QSize() : iconSize();
    const int gap = iconSz.isEmpty() ? 0 : kIconGap;
    const int width = pad.left() + pad.right() + iconSz.width() + gap + longestWord(QFontMetrics(font()), shownText());
    return {width, arrange(width).height};
}

int ActionButton::heightForWidth(int width) const { return arrange(width).height; }

void ActionButton::setFill(const QColor& fill, const QColor& ink)
{
    m_fill = fill;
    m_ink = ink;
    setStyleSheet(buttonSheet(m_kind, m_radius, m_fill));
}

void ActionButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    const int radius = std::min(kTallHeight / 2, height() / 2);
    if (radius != m_radius) {
        m_radius = radius;
        setStyleSheet(buttonSheet(m_kind, m_radius, m_fill));
    }
}

void ActionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    opt.text.clear();
    opt.icon = QIcon();
    style()->drawControl(QStyle::CE_PushButton, &opt, &p, this);

    const Parts parts = arrange(width());
    const int dy = (height() - parts.height) / 2;
    if (!parts.icon.isEmpty())
        icon().paint(&p, parts.icon.translated(0, dy), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    QColor ink;
    switch (m_kind) {
    case ButtonKind::Filled: ink = m_ink.value_or(palette().color(QPalette::HighlightedText)); break;
    case ButtonKind::Tonal: ink = QColor(0x0D, 0x3C, 0x6E); break;
    case ButtonKind::Outlined:
    case ButtonKind::Text: ink = palette().color(QPalette::Highlight); break;
    }
    if (!isEnabled() && m_kind != ButtonKind::Filled) ink.setAlphaF(0.45f);
    p.setPen(ink);
    p.setFont(font());
    p.drawText(parts.text.translated(0, dy), Qt::TextWordWrap | Qt::AlignCenter, shownText());
}

QPushButton* actionButton(ButtonKind kind, const QString& text, QWidget* parent, bool tall)
{
    auto* b = new ActionButton(kind, text, parent);
    if (tall) b->setMinimumHeight(kTallHeight);
    return b;
}

ChoiceButton::ChoiceButton(const QString& text, QWidget* parent) : QRadioButton(buttonText(text), parent)
{
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ChoiceButton::labelIndent() const
{
    return style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, this) +
           style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, this);
}

QSize ChoiceButton::sizeHint() const
{
    ensurePolished();
    const int width = labelIndent() + QFontMetrics(font()).horizontalAdvance(shownLabel(text())) + 4;
    return {width, heightForWidth(width)};
}

QSize ChoiceButton::minimumSizeHint() const
{
    ensurePolished();
    const int width = labelIndent() + longestWord(QFontMetrics(font()), shownLabel(text())) + 4;
    return {width, heightForWidth(width)};
}

int ChoiceButton::heightForWidth(int width) const
{
    const QString t = shownLabel(text());
    const QRect box = QFontMetrics(font()).boundingRect(QRect(0, 0, std::max(1, width - labelIndent() - 2), 100000),
                                                        Qt::TextWordWrap, t);
    const int indicator = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, nullptr, this);
    return std::max(indicator, box.height()) + 4;
}

void ChoiceButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    opt.text.clear();
    // The mark level with the first line, the label beside it in the writing direction.
    const int line = fontMetrics().height();
    const int indicator = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, nullptr, this);
    const int indicatorWidth = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, this);
    opt.rect = QRect(0, 2 + std::max(0, (line - indicator) / 2), indicatorWidth, indicator);
    opt.rect = QStyle::visualRect(layoutDirection(), rect(), opt.rect);
    style()->drawPrimitive(QStyle::PE_IndicatorRadioButton, &opt, &p, this);
    const QString t = shownLabel(text());
    const QRect textRect = QStyle::visualRect(layoutDirection(), rect(),
                                              QRect(labelIndent(), 2, width() - labelIndent(), height() - 4));
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(textRect, Qt::TextWordWrap | QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignTop), t);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setText(text);
}

QSize ElidedLabel::minimumSizeHint() const
{
    QSize s = QLabel::minimumSizeHint();
    const QFontMetrics fm(font());
    s.setWidth(std::min(s.width(), fm.horizontalAdvance(QStringLiteral("Mmm\u2026"))));
    return s;
}

bool ElidedLabel::isElided() const
{
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

void ElidedLabel::setFitter(Fitter fitter)
{
    m_fitter = std::move(fitter);
    update();
}

QString ElidedLabel::shownText() const
{
    const int width = contentsRect().width();
    if (fontMetrics().horizontalAdvance(text()) <= width) return text();
    if (m_fitter) return m_fitter(fontMetrics(), width);
    return fontMetrics().elidedText(text(), Qt::ElideRight, width);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = contentsRect();
    const QString shown = shownText();
    style()->drawItemText(&p, r, QStyle::visualAlignment(layoutDirection(), alignment()), palette(), isEnabled(),
                          shown, foregroundRole());
}

Spinner::Spinner(int diameter, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("spinner"));
    setFixedSize(diameter, diameter);
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = std::max<qreal>(2.5, width() / 10.0);
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    QColor track = primaryColour(this);
    track.setAlphaF(0.18f);
    p.setPen(QPen(track, w));
    p.drawEllipse(r);
    p.setPen(QPen(primaryColour(this), w, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(r, -m_angle * 16, 100 * 16);
}

void Spinner::timerEvent(QTimerEvent*)
{
    m_angle = (m_angle + 12) % 360;
    update();
}

void Spinner::showEvent(QShowEvent*)
{
    if (!m_timer) m_timer = startTimer(40);
}

void Spinner::hideEvent(QHideEvent*)
{
    if (m_timer) killTimer(m_timer);
    m_timer = 0;
}

QPushButton* addActionButton(QBoxLayout* column, ButtonKind kind, const QString& text, const char* name,
                             std::function<void()> action, std::optional<Glyph> glyph, std::optional<int> badge)
{
    QWidget* parent = column->parentWidget();
    QPushButton* b = actionButton(kind, text, parent, kind != ButtonKind::Text);
    b->setObjectName(QString::fromLatin1(name));
    const QColor ink = kind == ButtonKind::Filled ? QColor(Qt::white) : QColor(0x0D, 0x3C, 0x6E);
    if (badge) {
        b->setProperty("badge", *badge);
        b->setIcon(badgedIcon(glyph.value_or(Glyph::Chat), ink, *badge, b->layoutDirection()));
        b->setIconSize(QSize(34, 26));
    } else if (glyph) {
        b->setIcon(glyphIcon(*glyph, ink, 20));
        b->setIconSize(QSize(20, 20));
    }
    QObject::connect(b, &QPushButton::clicked, b, [action = std::move(action)] {
        if (action) action();
    });
    if (kind == ButtonKind::Text)
        column->addWidget(b, 0, Qt::AlignHCenter);
    else
        column->addWidget(b);
    return b;
}

QLabel* header(const QString& text, QWidget* parent)
{
    QLabel* l = plainLabel(text, parent);
    scaleFont(l, 1.15, true);
    return l;
}

QLabel* mutedLabel(const QString& text, QWidget* parent)
{
    QLabel* l = plainLabel(text, parent);
    l->setWordWrap(true);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, mutedColour(parent));
    l->setPalette(p);
    return l;
}

void scaleFont(QWidget* w, double factor, bool bold)
{
    QFont f = w->font();
    f.setPointSizeF(f.pointSizeF() * factor);
    if (bold) f.setBold(true);
    w->setFont(f);
}

QIcon badgedIcon(Glyph glyph, const QColor& colour, int count, Qt::LayoutDirection direction)
{
    QPixmap pm = glyphPixmap(glyph, colour, 22);
    if (count <= 0) return glyphIcon(glyph, colour, 22);
    count = std::min(count, 100);
    // One per look, so that rebuilds reuse it.
    static QHash<QString, QIcon> badged;
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(int(glyph)).arg(colour.rgba()).arg(count).arg(int(direction));
    if (auto it = badged.constFind(key); it != badged.constEnd()) return *it;
    QPixmap wide(QSize(34, 26) * pm.devicePixelRatio());
    wide.setDevicePixelRatio(pm.devicePixelRatio());
    wide.fill(Qt::transparent);
    QPainter p(&wide);
    p.setRenderHint(QPainter::Antialiasing);
    // The count sits on the icon's trailing corner.
    const bool rtl = direction == Qt::RightToLeft;
    p.drawPixmap(rtl ? 12 : 0, 4, pm);
    const QRectF dot(rtl ? 0 : 16, 0, 18, 16);
    p.setBrush(QColor(0xB3, 0x26, 0x1E));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(dot, 8, 8);
    p.setPen(Qt::white);
    QFont f;
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.drawText(dot, Qt::AlignCenter, count > 99 ? QStringLiteral("99+") : QString::number(count));
    return *badged.insert(key, registerGlyphIcon(QIcon(wide)));
}

}  // namespace wdn::ui
