#include "camera/camera_banner.h"

#include "texts/comm_texts.h"
#include "widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace wdn::ui {

namespace {

const QColor kRed(0xB9, 0x1C, 0x1C);
const QColor kBlue(0x15, 0x65, 0xC0);

// The live picture: what the camera sends, mirrored as a mirror shows it, filling its box
// (cropped, not stretched); a dim box until the first picture.
class CameraPreview : public QWidget {
public:
    CameraPreview(rtc::VideoRenderer* renderer, QWidget* parent) : QWidget(parent), m_renderer(renderer)
    {
        setObjectName(QStringLiteral("cameraPreview"));
        connect(renderer, &rtc::VideoRenderer::frameChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 4, 4);
        p.setClipPath(clip);
        const QImage frame = m_renderer ? m_renderer->frame() : QImage();
        if (frame.isNull()) {
            p.fillRect(rect(), QColor(0, 0, 0, 90));
            return;
        }
        const QSizeF box = size();
        const QSizeF shown = QSizeF(frame.size()).scaled(box, Qt::KeepAspectRatioByExpanding);
        const QRectF target(QPointF((box.width() - shown.width()) / 2, (box.height() - shown.height()) / 2), shown);
        p.translate(width(), 0);
        p.scale(-1, 1);
        p.drawImage(target, frame);
    }

private:
    QPointer<rtc::VideoRenderer> m_renderer;
};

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
    const QColor colour = colourFor(state);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setFixedHeight(kCameraBannerHeight);
    setStyleSheet(QStringLiteral("QLabel { color: white; }"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(6);
    if (state.camStream) {
        // The picture as a mirror shows it, filling its box.
        auto* preview = new CameraPreview(state.camStream, this);
        preview->setFixedSize(kPreviewSize);
        row->addWidget(preview);
        m_preview = true;
    } else {
        auto* icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("cameraIcon"));
        icon->setPixmap(glyphPixmap(Glyph::Camera, Qt::white, 20));
        row->addWidget(icon);
    }

    m_main = mainLineFor(state);
    auto* main = new QLabel(this);
    main->setObjectName(QStringLiteral("cameraTitle"));
    main->setTextFormat(Qt::PlainText);
    QFont bold = main->font();
    bold.setBold(true);
    main->setFont(bold);
    main->setText(main->fontMetrics().elidedText(m_main, Qt::ElideRight, 260));
    main->setToolTip(m_main);
    row->addWidget(main, 1);

    m_second = secondLineFor(state);
    if (!m_second.isEmpty()) {
        auto* icon = new QLabel(this);
        icon->setPixmap(glyphPixmap(state.audio ? Glyph::Microphone : Glyph::Info, Qt::white, 12));
        row->addWidget(icon);
        auto* line = new QLabel(this);
        line->setObjectName(QStringLiteral("cameraLine"));
        line->setTextFormat(Qt::PlainText);
        QFont small = line->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        small.setBold(state.audio);
        line->setFont(small);
        line->setText(line->fontMetrics().elidedText(m_second, Qt::ElideRight, 220));
        line->setToolTip(m_second);
        row->addWidget(line, 1);
    }
}

}  // namespace wdn::ui
