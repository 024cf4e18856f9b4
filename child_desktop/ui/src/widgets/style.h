#pragma once
// The look shared by the child's screens: cards, the four button kinds, headers and badges.

#include "widgets/icons.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QTextOption>

#include <functional>
#include <optional>

class QBoxLayout;

namespace wdn::ui {

QColor primaryColour(const QWidget* w);
QColor mutedColour(const QWidget* w);

QFrame* card(QWidget* parent, const char* name = "card");
enum class ButtonKind { Filled, Tonal, Outlined, Text };

// A button whose icon stays beside its label in either writing direction and whose label wraps
// onto more lines when the button is narrow, so it never forces its column wider. text() holds
// the label as given to buttonText().
class ActionButton : public QPushButton {
    Q_OBJECT
public:
    ActionButton(ButtonKind kind, const QString& text, QWidget* parent = nullptr);
    ButtonKind kind() const { return m_kind; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // Where the icon and the label are drawn at the current size.
    QRect iconRect() const { return arrange(width()).icon; }
    QRect labelRect() const { return arrange(width()).text; }
    // A filled button in another colour than the theme's (green to answer, red to hang up).
    void setFill(const QColor& fill, const QColor& ink);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Parts {
        QRect icon, text;
        int height = 0;
    };
    Parts arrange(int width) const;
    QString shownText() const;
    QMargins padding() const;
    ButtonKind m_kind;
    int m_radius = 26;
    std::optional<QColor> m_fill;
    std::optional<QColor> m_ink;
};

// A button of the given kind; tall ones are full-width action buttons (at least 52 high).
QPushButton* actionButton(ButtonKind kind, const QString& text, QWidget* parent, bool tall = false);

// A choice among several (a radio button) whose label wraps onto more lines when narrow.
class ChoiceButton : public QRadioButton {
    Q_OBJECT
public:
    ChoiceButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    int labelIndent() const;
};

// Plain text that wraps at word boundaries, and anywhere inside a word or a link too long for a
// line, so that every character stays in view; it asks for the width of its longest line up to
// maxWidth. Its direction follows the text (centred when aligned so).
class WrapLabel : public QLabel {
    Q_OBJECT
public:
    WrapLabel(const QString& text, int maxWidth, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTextOption option() const;
    int m_maxWidth;
};

// The caption under a round button: centred, wrapping at a button's width and a half.
inline constexpr int kCaptionWidth = 96;
QLabel* captionLabel(const QString& text, QWidget* parent);

// A one-line text that is cut with an ellipsis to the width it is given instead of asking for
// the width of its whole text; text() and the tooltip keep the whole text. Always plain text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    // Whether the text is cut at the current width.
    bool isElided() const;
    // How to shorten the text to a width, instead of cutting its end (to keep what matters).
    using Fitter = std::function<QString(const QFontMetrics&, int width)>;
    void setFitter(Fitter fitter);
    // The text as shown at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Fitter m_fitter;
};
// A turning arc: something is on its way (a progress bar would look finished).
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_angle = 0;
    int m_timer = 0;
};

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
QIcon badgedIcon(Glyph glyph, const QColor& colour, int count, Qt::LayoutDirection direction = Qt::LeftToRight);

}  // namespace wdn::ui
