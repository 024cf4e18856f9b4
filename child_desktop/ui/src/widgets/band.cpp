#include "widgets/band.h"
#include "widgets/overlay.h"

#include "widgets/style.h"

#include <QFrame>
#include <QLabel>

namespace wdn::ui {

void setUpBand(QFrame& band, const QColor& colour, int height, const QString& extraStyle)
{
    band.setAutoFillBackground(true);
    QPalette pal = band.palette();
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::WindowText, Qt::white);
    band.setPalette(pal);
    band.setFixedHeight(height);
    band.setStyleSheet(QStringLiteral("QLabel { color: white; }") + extraStyle);
}

QLabel* bandLabel(QWidget* parent, const QString& objectName, const QString& text, BandText kind)
{
    // Cut at the room the band has, not before.
    auto* label = new ElidedLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    if (kind != BandText::Title) font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setBold(kind != BandText::Small);
    label->setFont(font);
    label->setToolTip(plainToolTip(text));
    return label;
}

}  // namespace wdn::ui
