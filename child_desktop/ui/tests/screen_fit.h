#pragma once
// What a screen-fit test looks for on any screen: widgets cut by their parents, one-line texts
// without the room they need, wrapped texts without their height, and icons not of our own set.

#include "widgets/icons.h"
#include "widgets/style.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>

namespace wdn::ui::testing {

// The first widget of that name under root that is shown.
template <typename T = QWidget>
inline T* shown(QWidget* root, const char* name)
{
    for (T* w : root->findChildren<T*>(name))
        if (w->isVisibleTo(root)) return w;
    return nullptr;
}

inline QScrollArea* scrollOfViewport(const QWidget* w)
{
    auto* area = w ? qobject_cast<QScrollArea*>(w->parentWidget()) : nullptr;
    return area && area->viewport() == w ? area : nullptr;
}

// What is cut, one line per widget; empty when nothing is.
inline QStringList cuts(QWidget* root)
{
    QStringList out;
    auto name = [](const QWidget* w) {
        QString n = QString::fromLatin1(w->metaObject()->className()) + "#" + w->objectName();
        if (auto* l = qobject_cast<const QLabel*>(w)) n += " '" + l->text().left(30) + "'";
        if (auto* b = qobject_cast<const QAbstractButton*>(w)) n += " '" + b->text().left(30) + "'";
        return n;
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || w->isWindow()) continue;
        // Scroll bars of the toolkit's own making are not ours to judge.
        if (w->objectName().startsWith(QLatin1String("qt_"))) continue;
        const QWidget* parent = w->parentWidget();
        const QRect r = w->geometry();
        if (scrollOfViewport(parent)) {
            // A scrolled column may be taller than its view, never wider.
            if (r.left() < 0 || r.right() > parent->width() - 1)
                out << QStringLiteral("%1 is %2 wide in a view of %3").arg(name(w)).arg(r.width()).arg(parent->width());
        } else if (!parent->rect().contains(r)) {
            out << QStringLiteral("%1 at %2,%3 %4x%5 outside its parent's %6x%7")
                       .arg(name(w)).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                       .arg(parent->width()).arg(parent->height());
        }
        if (auto* l = qobject_cast<QLabel*>(w); l && !qobject_cast<ElidedLabel*>(l) && !l->text().isEmpty()) {
            if (!l->wordWrap() && l->width() < l->sizeHint().width())
                out << QStringLiteral("%1 shows %2 of %3 px").arg(name(w)).arg(l->width()).arg(l->sizeHint().width());
            if (l->wordWrap() && l->height() < l->heightForWidth(l->width()))
                out << QStringLiteral("%1 is %2 of %3 px high").arg(name(w)).arg(l->height()).arg(l->heightForWidth(l->width()));
        }
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->hasHeightForWidth()) {
            // Its label wraps: it needs the height for its width.
            if (b->height() < b->heightForWidth(b->width()))
                out << QStringLiteral("%1 is %2 of %3 px high").arg(name(w)).arg(b->height()).arg(b->heightForWidth(b->width()));
        } else if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
            if (b->width() < b->sizeHint().width())
                out << QStringLiteral("%1 shows %2 of %3 px").arg(name(w)).arg(b->width()).arg(b->sizeHint().width());
        }
    }
    return out;
}

// Every icon a button or a label shows comes from our own set (none from the platform's
// style or theme); drawn pictures (avatars) are named "avatar".
inline QStringList foreignIcons(QWidget* root)
{
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || w->objectName().startsWith(QLatin1String("qt_"))) continue;
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !isGlyphIcon(b->icon()))
            out << QStringLiteral("%1#%2 '%3'").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), b->toolTip());
        if (auto* l = qobject_cast<QLabel*>(w); l && l->objectName() != QLatin1String("avatar") && !isGlyphPixmap(l->pixmap()))
            out << QStringLiteral("QLabel#%1 with a picture").arg(l->objectName());
    }
    return out;
}

// Keeps a screenshot of w in the build folder.
inline void keepShot(QWidget* w, const QString& name)
{
    QDir().mkpath(WDN_UI_SHOT_DIR);
    w->grab().save(QDir(WDN_UI_SHOT_DIR).filePath(name + ".png"));
}

}  // namespace wdn::ui::testing
