#include "flow_layout.h"

#include <QStyle>
#include <QWidget>

namespace wdn::ui {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size()) return nullptr;
    return m_items.takeAt(index);
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
    return size;
}

int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    const Qt::LayoutDirection direction = parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight;
    int x = rect.x(), y = rect.y(), lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        if (item->widget() && item->widget()->isHidden()) continue;
        const QSize hint = item->sizeHint();
        const int width = std::min(hint.width(), std::max(rect.width(), 1));
        if (x > rect.x() && x + width > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + m_gap;
            lineHeight = 0;
        }
        // Narrowed to the line, an item that wraps takes the height it needs at that width.
        const int height = width < hint.width() && item->hasHeightForWidth() ? item->heightForWidth(width) : hint.height();
        // Right-to-left writing fills each line from the right.
        if (apply) item->setGeometry(QStyle::visualRect(direction, rect, QRect(QPoint(x, y), QSize(width, height))));
        x += width + m_gap;
        lineHeight = std::max(lineHeight, height);
    }
    return y + lineHeight - rect.y();
}

}  // namespace wdn::ui
