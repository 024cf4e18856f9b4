#include "camera/camera_banner.h"

#include "texts/comm_texts.h"
#include "widgets/band.h"
#include "widgets/icons.h"
#include "widgets/video_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace wdn::ui {

namespace {

const QColor kRed(0xB9, 0x1C, 0x1C);
const QColor kBlue(0x15, 0x65, 0xC0);

}  // namespace

QString CameraBanner::mainLineFor(const CameraBannerState& s)
{
    if (!s.connected) return qtk("cam.connecting");
    if (s.by && !s.by->empty()) return qtk("cam.by", {{"by", *s.by}});
    return qtk("cam.watching");
}

QString CameraBanner::secondLineFor(const CameraBannerState& s)
{
    if (s.error == "no_camera") return qtk("cam.noCamera");
    if (s.error == "camera_busy") return qtk("cam.busy");
    if (s.audio) return qtk("cam.audioOn");
    return {};
}

QColor CameraBanner::colourFor(const CameraBannerState& s)
{
    // Red while the parents hear the room.
    return s.audio ? kRed : kBlue;
}

CameraBanner::CameraBanner(const CameraBannerState& state, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("cameraBanner"));
    setUpBand(*this, colourFor(state), kCameraBannerHeight);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 1, 8, 1);
    row->setSpacing(6);
    if (state.camStream) {
        // The picture as a mirror shows it, filling its box (cropped, not stretched); a dim box
        // until the first picture.
        auto* preview = new VideoView(this);
        preview->setObjectName(QStringLiteral("cameraPreview"));
        preview->setFixedSize(kPreviewSize);
        preview->setMirrored(true);
        preview->setFit(VideoView::Fit::Cover);
        preview->setCornerRadius(4);
        preview->setBackground(QColor(0, 0, 0, 90));
        preview->setSmoothScaling(false);
        preview->setRenderer(state.camStream);
        row->addWidget(preview);
        m_preview = true;
    } else {
        auto* icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("cameraIcon"));
        icon->setPixmap(glyphPixmap(Glyph::Camera, Qt::white, 20));
        row->addWidget(icon);
    }

    m_main = mainLineFor(state);
    m_second = secondLineFor(state);
    QLabel* main = bandLabel(this, QStringLiteral("cameraTitle"), m_main, BandText::Title);
    if (m_second.isEmpty()) {
        row->addWidget(main, 1);
        return;
    }
    // Who watches and what the parents hear, one above the other in smaller type: side by side
    // the strip cut both (the red one's words above all).
    QFont mainFont = main->font();
    mainFont.setPointSizeF(mainFont.pointSizeF() * 0.85);
    main->setFont(mainFont);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    lines->addWidget(main);
    auto* second = new QHBoxLayout;
    second->setSpacing(4);
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphPixmap(state.audio ? Glyph::Microphone : Glyph::Info, Qt::white, 12));
    second->addWidget(icon);
    second->addWidget(bandLabel(this, QStringLiteral("cameraLine"), m_second,
                                state.audio ? BandText::SmallBold : BandText::Small), 1);
    lines->addLayout(second);
    row->addLayout(lines, 1);
}

}  // namespace wdn::ui
