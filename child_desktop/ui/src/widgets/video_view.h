#pragma once
// Shows the pictures of a video renderer: the parent's stream in a call, the child's own camera
// (mirrored, as a mirror shows it), scaled to fit or cropped to fill, with optional rounded corners.

#include "wdn/rtc/rtc.h"

#include <QPointer>
#include <QWidget>

namespace wdn::ui {

class VideoView : public QWidget {
    Q_OBJECT
public:
    enum class Fit { Contain, Cover };
    explicit VideoView(QWidget* parent = nullptr);

    // The renderer may go away first; the view then shows nothing.
    void setRenderer(rtc::VideoRenderer* renderer);
    rtc::VideoRenderer* renderer() const { return m_renderer; }
    void setMirrored(bool on);
    bool mirrored() const { return m_mirrored; }
    void setFit(Fit fit);
    void setCornerRadius(int radius);
    // What fills the view around and before the picture (black unless set).
    void setBackground(const QColor& colour);
    // Smooth scaling costs more; a small preview does without it.
    void setSmoothScaling(bool on);

    // Where the picture lands in the view, and the part of the picture shown (for tests).
    static QRectF targetRect(const QSize& picture, const QRectF& area, Fit fit);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<rtc::VideoRenderer> m_renderer;
    QMetaObject::Connection m_connection;
    bool m_mirrored = false;
    Fit m_fit = Fit::Contain;
    int m_radius = 0;
    QColor m_background = Qt::black;
    bool m_smooth = true;
};

}  // namespace wdn::ui
