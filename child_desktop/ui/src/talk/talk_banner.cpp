#include "talk/talk_banner.h"

#include "texts/comm_texts.h"
#include "widgets/band.h"
#include "widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace wdn::ui {

namespace {

constexpr int kLabelWidth = 170;
const QColor kMicOnRed(0xB9, 0x1C, 0x1C);
const QColor kTeal(0x1D, 0x6B, 0x5C);

}  // namespace

SpeakerPulse::SpeakerPulse(bool on, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("talkPulse"));
    setFixedSize(sizeHint());
    m_anim.setStartValue(0.85);
    m_anim.setEndValue(1.2);
    m_anim.setDuration(kPeriodMs);
    m_anim.setEasingCurve(QEasingCurve::InOutSine);
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_scale = v.toDouble();
        update();
    });
    // Forward then back, over and over.
    connect(&m_anim, &QVariantAnimation::finished, this, [this] {
        m_anim.setDirection(m_anim.direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                               : QAbstractAnimation::Forward);
        m_anim.start();
    });
    setOn(on);
}

void SpeakerPulse::setOn(bool on)
{
    if (on && !animating()) {
        m_anim.setDirection(QAbstractAnimation::Forward);
        m_anim.start();
    } else if (!on && animating()) {
        m_anim.stop();
        m_scale = 1.0;
        update();
    }
}

void SpeakerPulse::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap icon = glyphPixmap(Glyph::Speaker, Qt::white, 22);
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(m_scale, m_scale);
    p.drawPixmap(QPointF(-11, -11), icon);
}

QString TalkBanner::titleFor(const TalkBannerState& s)
{
    if (s.speaking) return qtk("talk.speaking");
    if (!s.connected) return qtk("talk.connecting");
    if (s.by && !s.by->empty()) return qtk("talk.by", {{"by", *s.by}});
    return qtk("talk.speaking");
}

QColor TalkBanner::colourFor(const TalkBannerState& s)
{
    return s.micOn ? kMicOnRed : kTeal;
}

TalkBanner::TalkBanner(const TalkBannerState& state, std::function<void(bool)> setMic, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("talkBanner"));
    const QColor colour = colourFor(state);
    setUpBand(*this, colour, kTalkBannerHeight,
              QStringLiteral(" QPushButton { background: white; color: %1; border: none; border-radius: 6px;"
                             " padding: 4px 10px; font-weight: bold; }")
                  .arg(colour.name()));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 8, 4);
    m_pulse = new SpeakerPulse(state.speaking, this);
    row->addWidget(m_pulse);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_title = titleFor(state);
    auto* title = bandLabel(this, QStringLiteral("talkTitle"), m_title, BandText::Title);
    texts->addWidget(title);

    auto* micRow = new QHBoxLayout;
    micRow->setSpacing(4);
    auto* micIcon = new QLabel(this);
    micIcon->setPixmap(glyphPixmap(state.micOn ? Glyph::Microphone : Glyph::MicrophoneOff, Qt::white, 12));
    micRow->addWidget(micIcon);
    m_micLine = qtk(state.micOn ? "talk.micOn" : "talk.micOff");
    auto* line = bandLabel(this, QStringLiteral("talkMicLine"), m_micLine, state.micOn ? BandText::SmallBold : BandText::Small);
    micRow->addWidget(line, 1);
    texts->addLayout(micRow);
    row->addLayout(texts, 1);

    if (state.connected) {
        const bool on = state.micOn;
        const QString label = qtk(on ? "talk.stopMic" : "talk.reply");
        m_reply = new QPushButton(glyphIcon(on ? Glyph::MicrophoneOff : Glyph::Microphone, colour, 16), QString(), this);
        m_reply->setObjectName(QStringLiteral("talkReply"));
        m_reply->setText(m_reply->fontMetrics().elidedText(label, Qt::ElideRight, kLabelWidth));
        m_reply->setToolTip(label);
        connect(m_reply, &QPushButton::clicked, this, [setMic = std::move(setMic), on] {
            if (setMic) setMic(!on);
        });
        row->addWidget(m_reply);
    }
}

}  // namespace wdn::ui
