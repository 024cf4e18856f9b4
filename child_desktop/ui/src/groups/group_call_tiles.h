#pragma once
// What the group-call pages are drawn with: the black page, white texts, the round buttons with
// their captions, the group's avatar, one person's tile, the grid that places the tiles and the
// notice of who joined or left.

#include "widgets/icons.h"

#include "wdn/rtc/rtc.h"

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace wdn::ui {

class VideoView;

inline const QColor kCallGreen(0x2e, 0x7d, 0x32);
inline const QColor kCallRed(0xc6, 0x28, 0x28);

// Columns of the grid for n tiles; the tiles' places in a box of that size, 6 pixels apart,
// left to right and top to bottom, a shorter last row centred.
int groupGridColumns(int n, bool landscape);
std::vector<QRect> groupGridRects(int n, const QSize& box);

void blackPage(QWidget* page);
QLabel* whiteLabel(const QString& text, int points, bool bold, QWidget* parent);
// A filled circle with its icon at 45 % of it, and the caption below in 12-point white.
QWidget* roundButton(Glyph glyph, const QString& caption, const char* name, const QColor& colour, int diameter,
                     const QColor& iconColour, std::function<void()> action, QWidget* parent);
QPixmap groupAvatar(int size);

// One person of the call: the picture (or the initial), the microphone mark and the name.
class CallTile : public QWidget {
public:
    CallTile(const QString& name, const QString& line, rtc::VideoRenderer* video, bool mirrored, bool micOff,
             QWidget* parent);
    // The bottom line goes over the picture: drawn by a child raised above the video.
    void addNameLine();
    // Where the name line lies in the tile; empty without one.
    QRect nameLine() const;

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void layoutBar();

    QString m_name;
    QString m_line;
    bool m_micOff;
    VideoView* m_view = nullptr;
    QWidget* m_bar = nullptr;
};

// Places its tiles as the grid says, on every resize.
class TileGrid : public QWidget {
public:
    using QWidget::QWidget;
    void add(CallTile* tile) { m_tiles.push_back(tile); }
    const std::vector<CallTile*>& tiles() const { return m_tiles; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    std::vector<CallTile*> m_tiles;
};

// Who joined or left: a dark rounded box floating over the foot of its parent, wrapping when
// long and as high as its lines; over a grid it stays clear of the tiles' name lines.
class CallNotice : public QLabel {
public:
    CallNotice(const QString& text, QWidget* parent, const TileGrid* grid = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    void placeNow();
    const TileGrid* m_grid;
    bool m_placing = false;
};

}  // namespace wdn::ui
