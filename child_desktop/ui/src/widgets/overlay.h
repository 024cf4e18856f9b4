#pragma once
// Dialogs inside the one window: a dimmed layer over a host widget with a card in its middle,
// never a separate top-level window (the lock screen's kiosk would hide one), and the floating
// messages at the bottom of the window.

#include "wdn/time.h"
#include "wdn/ui/ui_timer.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>

class QScrollArea;
class QVBoxLayout;

namespace wdn::ui {

class Overlay : public QWidget {
    Q_OBJECT
public:
    // A tap outside the card closes the overlay (dismissed) when dismissible.
    Overlay(QWidget* host, bool dismissible, int cardWidth = 380);
    QVBoxLayout* content() const { return m_content; }
    QFrame* card() const { return m_card; }
    // Closes without a signal (the caller already knows why).
    void finish();

signals:
    void dismissed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHost();
    void placeCard();
    QFrame* m_card = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_content = nullptr;
    bool m_dismissible = false;
    int m_cardWidth = 380;
};

// Messages shown one after the other at the bottom of the host, each for its own time.
class SnackBar : public QObject {
    Q_OBJECT
public:
    SnackBar(QWidget* host, TimerSource& timers);
    void show(const QString& text, int64_t durationMs, int pixelSize = 0);
    // The message on screen now; empty when none.
    QString current() const;
    size_t queued() const { return m_queue.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Message {
        QString text;
        int64_t durationMs;
        int pixelSize;
    };
    void next();
    void place();

    QPointer<QWidget> m_host;
    QPointer<QLabel> m_label;
    UiTimer m_timer;
    std::deque<Message> m_queue;
};

// A label that shows its text as typed: text from parents, the agent or file names is never
// read as markup.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// The app's version, shown on the status and pairing screens.
inline constexpr char kUiVersion[] = "1.0.125";
// "Version 1.0.125" in the current language, small and centred.
QLabel* versionLine(QWidget* parent);

// A tooltip that shows text as typed: tooltips read anything that looks like markup as rich
// text, so such text is escaped.
QString plainToolTip(const QString& text);

// A button's label shown as written: "&" is not taken as a shortcut mark.
QString buttonText(const QString& text);

}  // namespace wdn::ui
