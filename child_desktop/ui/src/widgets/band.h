#pragma once
// The coloured strip banners (talk, camera): a band of one colour with white texts, each text
// one line cut with an ellipsis, its whole text as tooltip.

#include <QColor>
#include <QString>

class QFrame;
class QLabel;
class QWidget;

namespace wdn::ui {

// Paints band in colour, white texts, fixed height; extraStyle is added to its style sheet.
void setUpBand(QFrame& band, const QColor& colour, int height, const QString& extraStyle = {});

enum class BandText { Title, Small, SmallBold };
// A white one-line label, cut with an ellipsis to the width the band gives it.
QLabel* bandLabel(QWidget* parent, const QString& objectName, const QString& text, BandText kind);

}  // namespace wdn::ui
