#include "widgets/video_view.h"

#include <QPainter>
#include <QPainterPath>

namespace wdn::ui {

VideoView::VideoView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void VideoView::setRenderer(rtc::VideoRenderer* renderer)
{
    if (m_renderer == renderer) return;
    disconnect(m_connection);
    m_renderer = renderer;
    if (renderer) m_connection = connect(renderer, &rtc::VideoRenderer::frameChanged, this, qOverload<>(&QWidget::update));
    update();
}

void VideoView::setMirrored(bool on)
{
    m_mirrored = on;
    update();
}

void VideoView::setFit(Fit fit)
{
    m_fit = fit;
    update();
}

void VideoView::setCornerRadius(int radius)
{
    m_radius = radius;
    update();
}

void VideoView::setBackground(const QColor& colour)
{
    m_background = colour;
    update();
}

void VideoView::setSmoothScaling(bool on)
{
    m_smooth = on;
    update();
}

QRectF VideoView::targetRect(const QSize& picture, const QRectF& area, Fit fit)
{
    if (picture.isEmpty() || area.isEmpty()) return {};
    const double sx = area.width() / picture.width();
    const double sy = area.height() / picture.height();
    const double scale = fit == Fit::Contain ? std::min(sx, sy) : std::max(sx, sy);
    const QSizeF size(picture.width() * scale, picture.height() * scale);
    return QRectF(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(), size.height());
}

void VideoView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, m_smooth);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(area, m_radius, m_radius);
        p.setClipPath(clip);
    }
    p.fillRect(area, m_background);
    const QImage frame = m_renderer ? m_renderer->frame() : QImage();
    if (frame.isNull()) return;
    const QRectF target = targetRect(frame.size(), area, m_fit);
    if (m_mirrored) {
        // Flip around the view's vertical centre line.
        p.translate(area.center().x() * 2, 0);
        p.scale(-1, 1);
    }
    p.drawImage(target, frame);
}

}  // namespace wdn::ui
