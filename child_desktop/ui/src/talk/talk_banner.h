#pragma once
// The strip banner while a parent talks through the speakers: who talks, a speaker icon that
// pulses while the parent says it is speaking, and the child's microphone with its button.
// A view of the session's values, rebuilt whenever the session changes.

#include <QFrame>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace wdn::ui {

inline constexpr int kTalkBannerHeight = 52;

struct TalkBannerState {
    std::optional<std::string> by;
    bool connected = false;
    bool speaking = false;
    bool micOn = false;
};

// The speaker icon; while on its scale runs 0.85 .. 1.2 and back in 700 ms, over and over.
class SpeakerPulse : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 700;
    SpeakerPulse(bool on, QWidget* parent = nullptr);
    void setOn(bool on);
    bool animating() const { return m_anim.state() == QAbstractAnimation::Running; }
    double scale() const { return m_scale; }
    QSize sizeHint() const override { return {30, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation m_anim;
    double m_scale = 1.0;
};

class TalkBanner : public QFrame {
    Q_OBJECT
public:
    // setMic: the reply button's action, given the wanted microphone state.
    TalkBanner(const TalkBannerState& state, std::function<void(bool on)> setMic, QWidget* parent = nullptr);

    static QString titleFor(const TalkBannerState& state);
    static QColor colourFor(const TalkBannerState& state);

    QString title() const { return m_title; }
    QString micLine() const { return m_micLine; }
    // None while not connected.
    QPushButton* replyButton() const { return m_reply; }
    SpeakerPulse* pulse() const { return m_pulse; }

private:
    QString m_title;
    QString m_micLine;
    QPushButton* m_reply = nullptr;
    SpeakerPulse* m_pulse = nullptr;
};

}  // namespace wdn::ui
