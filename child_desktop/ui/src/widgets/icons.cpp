#include "icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QHash>
#include <QSet>

namespace wdn::ui {

namespace {

void clockFace(QPainter& p, const QRectF& r, bool filled, const QColor& colour)
{
    if (filled) {
        p.setBrush(colour);
        p.drawEllipse(r);
        p.setPen(QPen(Qt::white, r.width() * 0.09, Qt::SolidLine, Qt::RoundCap));
    } else {
        p.drawEllipse(r);
    }
    const QPointF c = r.center();
    p.drawLine(c, QPointF(c.x(), r.top() + r.height() * 0.22));
    p.drawLine(c, QPointF(c.x() + r.width() * 0.22, c.y() + r.height() * 0.1));
    p.setBrush(Qt::NoBrush);
}

}  // namespace

bool isDirected(Glyph glyph) { return glyph == Glyph::Back || glyph == Glyph::Chevron || glyph == Glyph::Send; }

namespace {

QPixmap drawGlyph(Glyph glyph, const QColor& colour, int size, Qt::LayoutDirection direction)
{
    const qreal dpr = 2.0;
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const qreal w = std::max<qreal>(1.4, s * 0.09);
    QPen pen(colour, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    auto R = [s](qreal x, qreal y, qreal ww, qreal hh) { return QRectF(x * s, y * s, ww * s, hh * s); };
    auto P = [s](qreal x, qreal y) { return QPointF(x * s, y * s); };

    switch (glyph) {
    case Glyph::LockClock: {
        p.drawArc(R(0.18, 0.06, 0.4, 0.42), 0, 180 * 16);
        p.drawLine(P(0.18, 0.27), P(0.18, 0.42));
        p.drawLine(P(0.58, 0.27), P(0.58, 0.36));
        p.setBrush(colour);
        p.drawRoundedRect(R(0.08, 0.4, 0.6, 0.48), 0.06 * s, 0.06 * s);
        p.setBrush(Qt::NoBrush);
        QPen ring(colour, w);
        p.setPen(ring);
        p.setBrush(QColor(Qt::white));
        clockFace(p, R(0.5, 0.5, 0.44, 0.44), false, colour);
        break;
    }
    case Glyph::MoreTime:
        clockFace(p, R(0.1, 0.14, 0.72, 0.72), false, colour);
        p.drawLine(P(0.78, 0.06), P(0.78, 0.3));
        p.drawLine(P(0.66, 0.18), P(0.9, 0.18));
        break;
    case Glyph::Chat: {
        QPainterPath path;
        path.addRoundedRect(R(0.1, 0.14, 0.8, 0.56), 0.12 * s, 0.12 * s);
        p.drawPath(path);
        p.drawLine(P(0.3, 0.7), P(0.24, 0.88));
        p.drawLine(P(0.24, 0.88), P(0.46, 0.7));
        break;
    }
    case Glyph::Phone: {
        QPainterPath path;
        path.moveTo(P(0.22, 0.1));
        path.cubicTo(P(0.05, 0.2), P(0.2, 0.65), P(0.55, 0.85));
        path.cubicTo(P(0.72, 0.95), P(0.88, 0.86), P(0.9, 0.76));
        path.lineTo(P(0.72, 0.6));
        path.lineTo(P(0.58, 0.7));
        path.cubicTo(P(0.45, 0.62), P(0.36, 0.52), P(0.3, 0.42));
        path.lineTo(P(0.4, 0.28));
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case Glyph::Shield: {
        QPainterPath path;
        path.moveTo(P(0.5, 0.06));
        path.lineTo(P(0.86, 0.2));
        path.cubicTo(P(0.86, 0.6), P(0.7, 0.82), P(0.5, 0.94));
        path.cubicTo(P(0.3, 0.82), P(0.14, 0.6), P(0.14, 0.2));
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case Glyph::Link:
        p.drawRoundedRect(R(0.06, 0.34, 0.48, 0.32), 0.16 * s, 0.16 * s);
        p.drawRoundedRect(R(0.46, 0.34, 0.48, 0.32), 0.16 * s, 0.16 * s);
        break;
    case Glyph::Check:
        p.drawLine(P(0.16, 0.52), P(0.4, 0.76));
        p.drawLine(P(0.4, 0.76), P(0.86, 0.26));
        break;
    case Glyph::Error:
        p.drawEllipse(R(0.08, 0.08, 0.84, 0.84));
        p.drawLine(P(0.5, 0.26), P(0.5, 0.56));
        p.drawPoint(P(0.5, 0.72));
        break;
    case Glyph::ClockFilled:
        clockFace(p, R(0.08, 0.08, 0.84, 0.84), true, colour);
        break;
    case Glyph::ClockOutline:
        clockFace(p, R(0.08, 0.08, 0.84, 0.84), false, colour);
        break;
    case Glyph::Location: {
        QPainterPath path;
        path.moveTo(P(0.5, 0.94));
        path.cubicTo(P(0.2, 0.6), P(0.16, 0.46), P(0.16, 0.38));
        path.arcTo(R(0.16, 0.04, 0.68, 0.68), 180, -180);
        path.cubicTo(P(0.84, 0.46), P(0.8, 0.6), P(0.5, 0.94));
        p.drawPath(path);
        p.drawEllipse(R(0.4, 0.28, 0.2, 0.2));
        break;
    }
    case Glyph::Camera:
        p.drawRoundedRect(R(0.06, 0.26, 0.88, 0.6), 0.08 * s, 0.08 * s);
        p.drawRect(R(0.34, 0.14, 0.32, 0.12));
        p.drawEllipse(R(0.34, 0.4, 0.32, 0.32));
        break;
    case Glyph::Pause:
        p.drawEllipse(R(0.08, 0.08, 0.84, 0.84));
        p.drawLine(P(0.4, 0.32), P(0.4, 0.68));
        p.drawLine(P(0.6, 0.32), P(0.6, 0.68));
        break;
    case Glyph::WifiOff:
        p.drawArc(R(0.06, 0.2, 0.88, 0.88), 45 * 16, 90 * 16);
        p.drawArc(R(0.22, 0.4, 0.56, 0.56), 45 * 16, 90 * 16);
        p.drawPoint(P(0.5, 0.8));
        p.drawLine(P(0.12, 0.1), P(0.88, 0.9));
        break;
    case Glyph::Games:
        p.drawRoundedRect(R(0.06, 0.28, 0.88, 0.46), 0.2 * s, 0.2 * s);
        p.drawLine(P(0.28, 0.4), P(0.28, 0.62));
        p.drawLine(P(0.17, 0.51), P(0.39, 0.51));
        p.drawPoint(P(0.68, 0.45));
        p.drawPoint(P(0.78, 0.56));
        break;
    case Glyph::Install:
        p.drawLine(P(0.5, 0.08), P(0.5, 0.62));
        p.drawLine(P(0.3, 0.42), P(0.5, 0.62));
        p.drawLine(P(0.7, 0.42), P(0.5, 0.62));
        p.drawLine(P(0.12, 0.88), P(0.88, 0.88));
        break;
    case Glyph::Filter: {
        QPainterPath path;
        path.moveTo(P(0.08, 0.14));
        path.lineTo(P(0.92, 0.14));
        path.lineTo(P(0.58, 0.52));
        path.lineTo(P(0.58, 0.88));
        path.lineTo(P(0.42, 0.78));
        path.lineTo(P(0.42, 0.52));
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case Glyph::Busy:
        p.drawArc(R(0.14, 0.14, 0.72, 0.72), 90 * 16, 270 * 16);
        break;
    case Glyph::Speaker: {
        QPainterPath body;
        body.moveTo(P(0.1, 0.38));
        body.lineTo(P(0.28, 0.38));
        body.lineTo(P(0.5, 0.16));
        body.lineTo(P(0.5, 0.84));
        body.lineTo(P(0.28, 0.62));
        body.lineTo(P(0.1, 0.62));
        body.closeSubpath();
        p.setBrush(colour);
        p.drawPath(body);
        p.setBrush(Qt::NoBrush);
        p.drawArc(R(0.42, 0.3, 0.3, 0.4), -50 * 16, 100 * 16);
        p.drawArc(R(0.38, 0.14, 0.52, 0.72), -50 * 16, 100 * 16);
        break;
    }
    case Glyph::Microphone:
    case Glyph::MicrophoneOff:
        p.drawRoundedRect(R(0.36, 0.08, 0.28, 0.5), 0.14 * s, 0.14 * s);
        p.drawArc(R(0.22, 0.26, 0.56, 0.5), 180 * 16, 180 * 16);
        p.drawLine(P(0.5, 0.76), P(0.5, 0.9));
        p.drawLine(P(0.34, 0.9), P(0.66, 0.9));
        if (glyph == Glyph::MicrophoneOff) p.drawLine(P(0.14, 0.1), P(0.86, 0.9));
        break;
    case Glyph::Info:
        p.drawEllipse(R(0.08, 0.08, 0.84, 0.84));
        p.drawLine(P(0.5, 0.44), P(0.5, 0.72));
        p.drawPoint(P(0.5, 0.3));
        break;
    case Glyph::Video: {
        p.setBrush(colour);
        p.drawRoundedRect(R(0.08, 0.26, 0.58, 0.48), 0.08 * s, 0.08 * s);
        QPainterPath lens;
        lens.moveTo(P(0.7, 0.44));
        lens.lineTo(P(0.92, 0.3));
        lens.lineTo(P(0.92, 0.7));
        lens.lineTo(P(0.7, 0.56));
        lens.closeSubpath();
        p.drawPath(lens);
        break;
    }
    case Glyph::Back:
        p.drawLine(P(0.16, 0.5), P(0.86, 0.5));
        p.drawLine(P(0.16, 0.5), P(0.44, 0.22));
        p.drawLine(P(0.16, 0.5), P(0.44, 0.78));
        break;
    case Glyph::Chevron:
        p.drawLine(P(0.38, 0.2), P(0.66, 0.5));
        p.drawLine(P(0.66, 0.5), P(0.38, 0.8));
        break;
    case Glyph::Send: {
        QPainterPath path;
        path.moveTo(P(0.1, 0.14));
        path.lineTo(P(0.9, 0.5));
        path.lineTo(P(0.1, 0.86));
        path.lineTo(P(0.2, 0.5));
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(P(0.2, 0.5), P(0.5, 0.5));
        break;
    }
    case Glyph::HangUp: {
        // The handset lying flat, turned down.
        QPainterPath path;
        path.moveTo(P(0.06, 0.6));
        path.cubicTo(P(0.2, 0.3), P(0.8, 0.3), P(0.94, 0.6));
        path.lineTo(P(0.9, 0.7));
        path.lineTo(P(0.7, 0.66));
        path.lineTo(P(0.68, 0.54));
        path.cubicTo(P(0.56, 0.48), P(0.44, 0.48), P(0.32, 0.54));
        path.lineTo(P(0.3, 0.66));
        path.lineTo(P(0.1, 0.7));
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case Glyph::Group:
        p.drawEllipse(R(0.36, 0.14, 0.28, 0.28));
        p.drawArc(R(0.24, 0.5, 0.52, 0.56), 0, 180 * 16);
        p.drawEllipse(R(0.08, 0.26, 0.2, 0.2));
        p.drawArc(R(0.02, 0.56, 0.32, 0.4), 30 * 16, 150 * 16);
        p.drawEllipse(R(0.72, 0.26, 0.2, 0.2));
        p.drawArc(R(0.66, 0.56, 0.32, 0.4), 0, 150 * 16);
        break;
    case Glyph::Folder: {
        QPainterPath path;
        path.moveTo(P(0.08, 0.82));
        path.lineTo(P(0.08, 0.18));
        path.lineTo(P(0.38, 0.18));
        path.lineTo(P(0.48, 0.3));
        path.lineTo(P(0.92, 0.3));
        path.lineTo(P(0.92, 0.82));
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case Glyph::OpenFile:
        p.drawRoundedRect(R(0.12, 0.2, 0.66, 0.68), 0.06 * s, 0.06 * s);
        p.drawLine(P(0.46, 0.54), P(0.9, 0.1));
        p.drawLine(P(0.62, 0.1), P(0.9, 0.1));
        p.drawLine(P(0.9, 0.1), P(0.9, 0.38));
        break;
    case Glyph::Upload:
        p.drawLine(P(0.5, 0.68), P(0.5, 0.12));
        p.drawLine(P(0.3, 0.32), P(0.5, 0.12));
        p.drawLine(P(0.7, 0.32), P(0.5, 0.12));
        p.drawLine(P(0.12, 0.88), P(0.88, 0.88));
        break;
    case Glyph::DownloadDone:
        p.drawLine(P(0.2, 0.44), P(0.42, 0.66));
        p.drawLine(P(0.42, 0.66), P(0.82, 0.2));
        p.drawLine(P(0.12, 0.88), P(0.88, 0.88));
        break;
    case Glyph::Close:
        p.drawLine(P(0.22, 0.22), P(0.78, 0.78));
        p.drawLine(P(0.78, 0.22), P(0.22, 0.78));
        break;
    case Glyph::ScreenShare:
        p.drawRoundedRect(R(0.06, 0.14, 0.88, 0.58), 0.06 * s, 0.06 * s);
        p.drawLine(P(0.34, 0.88), P(0.66, 0.88));
        p.drawLine(P(0.5, 0.72), P(0.5, 0.88));
        p.drawLine(P(0.5, 0.58), P(0.5, 0.28));
        p.drawLine(P(0.38, 0.4), P(0.5, 0.28));
        p.drawLine(P(0.62, 0.4), P(0.5, 0.28));
        break;
    }
    p.end();
    if (direction == Qt::RightToLeft && isDirected(glyph)) pm = pm.transformed(QTransform::fromScale(-1, 1));
    pm.setDevicePixelRatio(dpr);
    return pm;
}

struct Made {
    // Drawn once per look: screens are rebuilt often with the same few.
    QHash<QString, QPixmap> pixmaps;
    QHash<QString, QIcon> icons;
    QSet<qint64> keys;
};

Made& made()
{
    static Made m;
    return m;
}

QString lookKey(Glyph glyph, const QColor& colour, int size, Qt::LayoutDirection direction)
{
    return QStringLiteral("%1/%2/%3/%4").arg(int(glyph)).arg(colour.rgba()).arg(size).arg(int(direction));
}

}  // namespace

QPixmap glyphPixmap(Glyph glyph, const QColor& colour, int size, Qt::LayoutDirection direction)
{
    const QString key = lookKey(glyph, colour, size, direction);
    auto& m = made();
    auto it = m.pixmaps.constFind(key);
    if (it != m.pixmaps.constEnd()) return *it;
    QPixmap pm = drawGlyph(glyph, colour, size, direction);
    m.keys.insert(pm.cacheKey());
    m.pixmaps.insert(key, pm);
    return pm;
}

QIcon glyphIcon(Glyph glyph, const QColor& colour, int size, Qt::LayoutDirection direction)
{
    const QString key = lookKey(glyph, colour, size, direction);
    auto& m = made();
    auto it = m.icons.constFind(key);
    if (it != m.icons.constEnd()) return *it;
    QIcon icon(glyphPixmap(glyph, colour, size, direction));
    m.keys.insert(icon.cacheKey());
    m.icons.insert(key, icon);
    return icon;
}

bool isGlyphIcon(const QIcon& icon) { return icon.isNull() || made().keys.contains(icon.cacheKey()); }

bool isGlyphPixmap(const QPixmap& pixmap) { return pixmap.isNull() || made().keys.contains(pixmap.cacheKey()); }

QIcon registerGlyphIcon(const QIcon& icon)
{
    made().keys.insert(icon.cacheKey());
    return icon;
}

}  // namespace wdn::ui
