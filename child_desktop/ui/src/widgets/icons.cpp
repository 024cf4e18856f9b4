#include "icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QHash>
#include <QSet>

#include <map>
#include <vector>

namespace wdn::ui {

namespace {

// How a glyph is drawn: a list of steps over a unit square, scaled to the glyph's size. Paths
// are built with Move/Line/Cubic/ArcTo and drawn by Draw (open) or Close (closed).
enum class Op {
    Line,       // x1 y1 x2 y2
    Ellipse,    // x y w h
    Arc,        // x y w h, start and span in degrees
    RoundRect,  // x y w h, corner radius
    RoundPath,  // the same as a path
    Rect,       // x y w h
    Point,      // x y
    Move,       // x y: starts a path
    To,         // x y
    Cubic,      // c1x c1y c2x c2y x y
    ArcTo,      // x y w h, start and span in degrees
    Draw,       // draws the path as it stands
    Close,      // closes and draws the path
    Clock,      // x y w h: a clock face
    FullClock,  // x y w h: a clock face filled, its hands white
    Fill,       // 0 nothing, 1 the colour, 2 white
    PlainPen,   // the pen without round caps and joins
    As,         // the steps of another glyph first (its number)
};

struct Step {
    Op op;
    qreal v[6] = {};
};

const std::vector<Step>& steps(Glyph glyph)
{
    using enum Op;
    static const std::map<Glyph, std::vector<Step>> table = {
        {Glyph::LockClock, {{Arc, {0.18, 0.06, 0.4, 0.42, 0, 180}}, {Line, {0.18, 0.27, 0.18, 0.42}},
                            {Line, {0.58, 0.27, 0.58, 0.36}}, {Fill, {1}}, {RoundRect, {0.08, 0.4, 0.6, 0.48, 0.06}},
                            {PlainPen}, {Fill, {2}}, {Clock, {0.5, 0.5, 0.44, 0.44}}}},
        {Glyph::MoreTime, {{Clock, {0.1, 0.14, 0.72, 0.72}}, {Line, {0.78, 0.06, 0.78, 0.3}}, {Line, {0.66, 0.18, 0.9, 0.18}}}},
        {Glyph::Chat, {{RoundPath, {0.1, 0.14, 0.8, 0.56, 0.12}}, {Line, {0.3, 0.7, 0.24, 0.88}}, {Line, {0.24, 0.88, 0.46, 0.7}}}},
        {Glyph::Phone, {{Move, {0.22, 0.1}}, {Cubic, {0.05, 0.2, 0.2, 0.65, 0.55, 0.85}}, {Cubic, {0.72, 0.95, 0.88, 0.86, 0.9, 0.76}},
                        {To, {0.72, 0.6}}, {To, {0.58, 0.7}}, {Cubic, {0.45, 0.62, 0.36, 0.52, 0.3, 0.42}}, {To, {0.4, 0.28}},
                        {Close}}},
        {Glyph::Shield, {{Move, {0.5, 0.06}}, {To, {0.86, 0.2}}, {Cubic, {0.86, 0.6, 0.7, 0.82, 0.5, 0.94}},
                         {Cubic, {0.3, 0.82, 0.14, 0.6, 0.14, 0.2}}, {Close}}},
        {Glyph::Link, {{RoundRect, {0.06, 0.34, 0.48, 0.32, 0.16}}, {RoundRect, {0.46, 0.34, 0.48, 0.32, 0.16}}}},
        {Glyph::Check, {{Line, {0.16, 0.52, 0.4, 0.76}}, {Line, {0.4, 0.76, 0.86, 0.26}}}},
        {Glyph::Error, {{Ellipse, {0.08, 0.08, 0.84, 0.84}}, {Line, {0.5, 0.26, 0.5, 0.56}}, {Point, {0.5, 0.72}}}},
        {Glyph::ClockFilled, {{FullClock, {0.08, 0.08, 0.84, 0.84}}}},
        {Glyph::ClockOutline, {{Clock, {0.08, 0.08, 0.84, 0.84}}}},
        {Glyph::Location, {{Move, {0.5, 0.94}}, {Cubic, {0.2, 0.6, 0.16, 0.46, 0.16, 0.38}}, {ArcTo, {0.16, 0.04, 0.68, 0.68, 180, -180}},
                           {Cubic, {0.84, 0.46, 0.8, 0.6, 0.5, 0.94}}, {Draw}, {Ellipse, {0.4, 0.28, 0.2, 0.2}}}},
        {Glyph::Camera, {{RoundRect, {0.06, 0.26, 0.88, 0.6, 0.08}}, {Rect, {0.34, 0.14, 0.32, 0.12}}, {Ellipse, {0.34, 0.4, 0.32, 0.32}}}},
        {Glyph::Pause, {{Ellipse, {0.08, 0.08, 0.84, 0.84}}, {Line, {0.4, 0.32, 0.4, 0.68}}, {Line, {0.6, 0.32, 0.6, 0.68}}}},
        {Glyph::WifiOff, {{Arc, {0.06, 0.2, 0.88, 0.88, 45, 90}}, {Arc, {0.22, 0.4, 0.56, 0.56, 45, 90}}, {Point, {0.5, 0.8}},
                          {Line, {0.12, 0.1, 0.88, 0.9}}}},
        {Glyph::Games, {{RoundRect, {0.06, 0.28, 0.88, 0.46, 0.2}}, {Line, {0.28, 0.4, 0.28, 0.62}}, {Line, {0.17, 0.51, 0.39, 0.51}},
                        {Point, {0.68, 0.45}}, {Point, {0.78, 0.56}}}},
        {Glyph::Install, {{Line, {0.5, 0.08, 0.5, 0.62}}, {Line, {0.3, 0.42, 0.5, 0.62}}, {Line, {0.7, 0.42, 0.5, 0.62}},
                          {Line, {0.12, 0.88, 0.88, 0.88}}}},
        {Glyph::Filter, {{Move, {0.08, 0.14}}, {To, {0.92, 0.14}}, {To, {0.58, 0.52}}, {To, {0.58, 0.88}}, {To, {0.42, 0.78}},
                         {To, {0.42, 0.52}}, {Close}}},
        {Glyph::Busy, {{Arc, {0.14, 0.14, 0.72, 0.72, 90, 270}}}},
        {Glyph::Speaker, {{Move, {0.1, 0.38}}, {To, {0.28, 0.38}}, {To, {0.5, 0.16}}, {To, {0.5, 0.84}}, {To, {0.28, 0.62}},
                          {To, {0.1, 0.62}}, {Fill, {1}}, {Close}, {Fill, {0}}, {Arc, {0.42, 0.3, 0.3, 0.4, -50, 100}},
                          {Arc, {0.38, 0.14, 0.52, 0.72, -50, 100}}}},
        {Glyph::Microphone, {{RoundRect, {0.36, 0.08, 0.28, 0.5, 0.14}}, {Arc, {0.22, 0.26, 0.56, 0.5, 180, 180}},
                             {Line, {0.5, 0.76, 0.5, 0.9}}, {Line, {0.34, 0.9, 0.66, 0.9}}}},
        {Glyph::MicrophoneOff, {{As, {qreal(int(Glyph::Microphone))}}, {Line, {0.14, 0.1, 0.86, 0.9}}}},
        {Glyph::Info, {{Ellipse, {0.08, 0.08, 0.84, 0.84}}, {Line, {0.5, 0.44, 0.5, 0.72}}, {Point, {0.5, 0.3}}}},
        {Glyph::Video, {{Fill, {1}}, {RoundRect, {0.08, 0.26, 0.58, 0.48, 0.08}}, {Move, {0.7, 0.44}}, {To, {0.92, 0.3}},
                        {To, {0.92, 0.7}}, {To, {0.7, 0.56}}, {Close}}},
        {Glyph::Back, {{Line, {0.16, 0.5, 0.86, 0.5}}, {Line, {0.16, 0.5, 0.44, 0.22}}, {Line, {0.16, 0.5, 0.44, 0.78}}}},
        {Glyph::Chevron, {{Line, {0.38, 0.2, 0.66, 0.5}}, {Line, {0.66, 0.5, 0.38, 0.8}}}},
        {Glyph::Send, {{Move, {0.1, 0.14}}, {To, {0.9, 0.5}}, {To, {0.1, 0.86}}, {To, {0.2, 0.5}}, {Close},
                       {Line, {0.2, 0.5, 0.5, 0.5}}}},
        // The handset lying flat, turned down.
        {Glyph::HangUp, {{Move, {0.06, 0.6}}, {Cubic, {0.2, 0.3, 0.8, 0.3, 0.94, 0.6}}, {To, {0.9, 0.7}}, {To, {0.7, 0.66}},
                         {To, {0.68, 0.54}}, {Cubic, {0.56, 0.48, 0.44, 0.48, 0.32, 0.54}}, {To, {0.3, 0.66}}, {To, {0.1, 0.7}},
                         {Close}}},
        {Glyph::Group, {{Ellipse, {0.36, 0.14, 0.28, 0.28}}, {Arc, {0.24, 0.5, 0.52, 0.56, 0, 180}}, {Ellipse, {0.08, 0.26, 0.2, 0.2}},
                        {Arc, {0.02, 0.56, 0.32, 0.4, 30, 150}}, {Ellipse, {0.72, 0.26, 0.2, 0.2}},
                        {Arc, {0.66, 0.56, 0.32, 0.4, 0, 150}}}},
        {Glyph::Folder, {{Move, {0.08, 0.82}}, {To, {0.08, 0.18}}, {To, {0.38, 0.18}}, {To, {0.48, 0.3}}, {To, {0.92, 0.3}},
                         {To, {0.92, 0.82}}, {Close}}},
        {Glyph::OpenFile, {{RoundRect, {0.12, 0.2, 0.66, 0.68, 0.06}}, {Line, {0.46, 0.54, 0.9, 0.1}}, {Line, {0.62, 0.1, 0.9, 0.1}},
                           {Line, {0.9, 0.1, 0.9, 0.38}}}},
        {Glyph::Upload, {{Line, {0.5, 0.68, 0.5, 0.12}}, {Line, {0.3, 0.32, 0.5, 0.12}}, {Line, {0.7, 0.32, 0.5, 0.12}},
                         {Line, {0.12, 0.88, 0.88, 0.88}}}},
        {Glyph::DownloadDone, {{Line, {0.2, 0.44, 0.42, 0.66}}, {Line, {0.42, 0.66, 0.82, 0.2}}, {Line, {0.12, 0.88, 0.88, 0.88}}}},
        {Glyph::Close, {{Line, {0.22, 0.22, 0.78, 0.78}}, {Line, {0.78, 0.22, 0.22, 0.78}}}},
        {Glyph::ScreenShare, {{RoundRect, {0.06, 0.14, 0.88, 0.58, 0.06}}, {Line, {0.34, 0.88, 0.66, 0.88}}, {Line, {0.5, 0.72, 0.5, 0.88}},
                              {Line, {0.5, 0.58, 0.5, 0.28}}, {Line, {0.38, 0.4, 0.5, 0.28}}, {Line, {0.62, 0.4, 0.5, 0.28}}}},
    };
    static const std::vector<Step> none;
    const auto it = table.find(glyph);
    return it == table.end() ? none : it->second;
}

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

void drawSteps(QPainter& p, Glyph glyph, const QColor& colour, qreal s, qreal w)
{
    const auto R = [s](const qreal* v) { return QRectF(v[0] * s, v[1] * s, v[2] * s, v[3] * s); };
    const auto P = [s](qreal x, qreal y) { return QPointF(x * s, y * s); };
    QPainterPath path;
    for (const Step& step : steps(glyph)) {
        const qreal* v = step.v;
        switch (step.op) {
        case Op::Line: p.drawLine(P(v[0], v[1]), P(v[2], v[3])); break;
        case Op::Ellipse: p.drawEllipse(R(v)); break;
        case Op::Arc: p.drawArc(R(v), int(v[4] * 16), int(v[5] * 16)); break;
        case Op::RoundRect: p.drawRoundedRect(R(v), v[4] * s, v[4] * s); break;
        case Op::RoundPath: {
            QPainterPath rounded;
            rounded.addRoundedRect(R(v), v[4] * s, v[4] * s);
            p.drawPath(rounded);
            break;
        }
        case Op::Rect: p.drawRect(R(v)); break;
        case Op::Point: p.drawPoint(P(v[0], v[1])); break;
        case Op::Move: path = QPainterPath(P(v[0], v[1])); break;
        case Op::To: path.lineTo(P(v[0], v[1])); break;
        case Op::Cubic: path.cubicTo(P(v[0], v[1]), P(v[2], v[3]), P(v[4], v[5])); break;
        case Op::ArcTo: path.arcTo(R(v), v[4], v[5]); break;
        case Op::Close: path.closeSubpath(); [[fallthrough]];
        case Op::Draw: p.drawPath(path); break;
        case Op::Clock:
        case Op::FullClock: clockFace(p, R(v), step.op == Op::FullClock, colour); break;
        case Op::Fill: p.setBrush(v[0] == 0 ? QBrush(Qt::NoBrush) : QBrush(v[0] == 1 ? colour : QColor(Qt::white))); break;
        case Op::PlainPen: p.setPen(QPen(colour, w)); break;
        case Op::As: drawSteps(p, Glyph(int(v[0])), colour, s, w); break;
        }
    }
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
    p.setPen(QPen(colour, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    drawSteps(p, glyph, colour, s, w);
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
