#include "style.h"

#include "widgets/overlay.h"

#include <QBoxLayout>
#include <QPainter>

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

QPushButton* actionButton(ButtonKind kind, const QString& text, QWidget* parent, bool tall)
{
    auto* b = new QPushButton(buttonText(text), parent);
    b->setCursor(Qt::PointingHandCursor);
    if (tall) b->setMinimumHeight(52);
    QString css;
    switch (kind) {
    case ButtonKind::Filled:
        css = QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                             " border: none; border-radius: 26px; padding: 8px 18px; font-weight: 600; }"
                             "QPushButton:disabled { background: #BDBDBD; }");
        break;
    case ButtonKind::Tonal:
        css = QStringLiteral("QPushButton { background: #D6E6F8; color: #0D3C6E; border: none;"
                             " border-radius: 26px; padding: 8px 18px; font-weight: 600; }");
        break;
    case ButtonKind::Outlined:
        css = QStringLiteral("QPushButton { background: transparent; color: palette(highlight);"
                             " border: 1px solid #8A9199; border-radius: 26px; padding: 8px 18px;"
                             " font-weight: 600; }");
        break;
    case ButtonKind::Text:
        css = QStringLiteral("QPushButton { background: transparent; color: palette(highlight); border: none;"
                             " padding: 6px 10px; font-weight: 600; }");
        break;
    }
    b->setStyleSheet(css);
    return b;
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
        b->setIcon(badgedIcon(glyph.value_or(Glyph::Chat), ink, *badge));
        b->setIconSize(QSize(34, 26));
    } else if (glyph) {
        b->setIcon(glyphIcon(*glyph, ink, 20));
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

QIcon badgedIcon(Glyph glyph, const QColor& colour, int count)
{
    QPixmap pm = glyphPixmap(glyph, colour, 22);
    if (count <= 0) return QIcon(pm);
    QPixmap wide(QSize(34, 26) * pm.devicePixelRatio());
    wide.setDevicePixelRatio(pm.devicePixelRatio());
    wide.fill(Qt::transparent);
    QPainter p(&wide);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(0, 4, pm);
    const QRectF dot(16, 0, 18, 16);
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
