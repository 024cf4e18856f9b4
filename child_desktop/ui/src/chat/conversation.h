#pragma once
// What the chat page and the group chat page share: a title bar with the back arrow, a note
// strip, the bubbles (or an empty text) in a list that can jump to its end, and the input row
// (one to four lines, at most 1,000 characters, Enter sends). Text from others is plain text.

#include <QColor>
#include <QDateTime>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace wdn::ui {

inline constexpr int kMaxMessageChars = 1000;

// One bubble as drawn.
struct BubbleLook {
    bool end = false;  // the child's own: at the end side
    QColor background;
    QColor foreground;
    QString name;  // first line in small bold type; empty: none
    QColor nameColour;
    QString text;
    QString meta;  // time, and " · sending" or the like
    double metaOpacity = 0.8;
};

// The input box: Enter submits, Shift+Enter starts a new line; longer input is cut at the cap.
class MessageInput : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MessageInput(QWidget* parent = nullptr, int maxChars = kMaxMessageChars);
    QString text() const { return toPlainText(); }

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void capAndFit();
    int m_maxChars;
    bool m_capping = false;
};

class ConversationView : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString note;
        QString empty;
        QString hint;
        QString sendTip;
    };
    ConversationView(Texts texts, QWidget* parent = nullptr);
    // The note, the empty text, the hint and the send tip in another language; what is typed stays.
    void setTexts(Texts texts);

    // Title bar: title, optional second line, optional buttons at its end.
    void setTitle(const QString& title, const QString& subtitle = {});
    QHBoxLayout* titleActions() const { return m_actions; }
    // A slot below the title bar (the group call strip); the view owns what is put there.
    void setBanner(QWidget* banner);
    // Shows only the title bar (the conversation is gone).
    void setBare(bool bare);
    void setBubbles(const std::vector<BubbleLook>& bubbles);
    // After the next layout pass, the list shows its end.
    void scrollToEnd();
    MessageInput* input() const { return m_input; }
    QScrollArea* list() const { return m_scroll; }

signals:
    void back();
    void sendRequested(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    void send();
    // The arrows point the way the language writes.
    void drawIcons();

    Texts m_texts;
    QToolButton* m_backButton = nullptr;
    QPushButton* m_sendButton = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QHBoxLayout* m_actions = nullptr;
    QVBoxLayout* m_bannerSlot = nullptr;
    QPointer<QWidget> m_banner;
    QWidget* m_body = nullptr;
    QLabel* m_empty = nullptr;
    QScrollArea* m_scroll = nullptr;
    MessageInput* m_input = nullptr;
    bool m_toEnd = false;
};

// The meta line of a message: "HH:MM", then " · " and the state for one sent from here.
QString metaLine(const QDateTime& at, bool pending, bool failed, const QString& sending);
// "not sent" in the current language: the mark of a message the backend refused.
QString notSentText();

}  // namespace wdn::ui
