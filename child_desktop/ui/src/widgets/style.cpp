#include "style.h"

#include "widgets/overlay.h"

#include <QBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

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

QString buttonSheet(ButtonKind kind)
{
    switch (kind) {
    case ButtonKind::Filled:
        return QStringLiteral("QPushButton { background: palette(highlight); border: none; border-radius: 26px;"
                              " font-weight: 600; }"
                              "QPushButton:disabled { background: #BDBDBD; }");
    case ButtonKind::Tonal:
        return QStringLiteral("QPushButton { background: #D6E6F8; border: none; border-radius: 26px;"
                              " font-weight: 600; }");
    case ButtonKind::Outlined:
        return QStringLiteral("QPushButton { background: transparent; border: 1px solid #8A9199;"
                              " border-radius: 26px; font-weight: 600; }");
    case ButtonKind::Text:
        return QStringLiteral("QPushButton { background: transparent; border: none; font-weight: 600; }");
    }
    return {};
}

}  // namespace

ActionButton::ActionButton(ButtonKind kind, const QString& text, QWidget* parent)
    : QPushButton(buttonText(text), parent), m_kind(kind)
{
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(buttonSheet(kind));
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
    case ButtonKind::Filled: ink = palette().color(QPalette::HighlightedText); break;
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

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
    style()->drawItemText(&p, r, QStyle::visualAlignment(layoutDirection(), alignment()), palette(), isEnabled(),
                          shown, foregroundRole());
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
    if (count <= 0) return QIcon(pm);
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
    return QIcon(wide);
}

}  // namespace wdn::ui
