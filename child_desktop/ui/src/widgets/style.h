#pragma once
// The look shared by the child's screens: cards, the four button kinds, headers and badges.

#include "widgets/icons.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include <functional>
#include <optional>

class QBoxLayout;

namespace wdn::ui {

QColor primaryColour(const QWidget* w);
QColor mutedColour(const QWidget* w);

QFrame* card(QWidget* parent, const char* name = "card");
enum class ButtonKind { Filled, Tonal, Outlined, Text };
// A button of the given kind; tall ones are full-width action buttons (52 high).
QPushButton* actionButton(ButtonKind kind, const QString& text, QWidget* parent, bool tall = false);
// Adds a full-width button named name that runs action (when given). With a badge count the
// icon carries it (visible above 0) and the button keeps it in its "badge" property.
QPushButton* addActionButton(QBoxLayout* column, ButtonKind kind, const QString& text, const char* name,
                             std::function<void()> action, std::optional<Glyph> glyph = {},
                             std::optional<int> badge = {});
// A section title.
QLabel* header(const QString& text, QWidget* parent);
// A text in a smaller, muted style.
QLabel* mutedLabel(const QString& text, QWidget* parent);
// Scales a label's font.
void scaleFont(QWidget* w, double factor, bool bold = false);
// A small count badge drawn on a button's icon; hidden at 0.
QIcon badgedIcon(Glyph glyph, const QColor& colour, int count);

}  // namespace wdn::ui
