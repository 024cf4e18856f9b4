#include "lock/lock_view.h"

#include "widgets/icons.h"
#include "widgets/overlay.h"
#include "widgets/style.h"

#include "wdn/i18n.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace wdn::ui {

LockView::LockView(LockViewInputs inputs, QWidget* parent) : QWidget(parent), m_in(std::move(inputs))
{
    setObjectName(QStringLiteral("lockView"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_scroll);
    build();
}

void LockView::setInputs(LockViewInputs inputs)
{
    m_in = std::move(inputs);
    build();
}

void LockView::build()
{
    auto* outer = static_cast<QVBoxLayout*>(layout());
    if (m_banners) {
        outer->removeWidget(m_banners);
        m_banners->deleteLater();
        m_banners = nullptr;
    }
    if (m_in.banners) {
        // The banners keep their own height at the top; the rest of the screen is the column's.
        m_banners = m_in.banners(this);
        if (m_banners) {
            m_banners->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            outer->insertWidget(0, m_banners);
        }
    }

    auto* content = new QWidget;
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(24, 24, 24, 24);
    auto* column = new QWidget(content);
    column->setObjectName(QStringLiteral("lockColumn"));
    column->setMaximumWidth(460);
    centre->addStretch();
    centre->addWidget(column, 1);
    centre->addStretch();
    auto* col = new QVBoxLayout(column);
    col->setSpacing(14);
    col->addStretch();
    const QColor primary = primaryColour(this);
    const Json& s = m_in.status;

    auto* icon = new QLabel(column);
    icon->setObjectName(QStringLiteral("lockIcon"));
    icon->setPixmap(glyphPixmap(Glyph::LockClock, primary, 72));
    icon->setAlignment(Qt::AlignCenter);
    col->addWidget(icon);

    QLabel* title = plainLabel(qct("c.lockedTitle"), column);
    title->setObjectName(QStringLiteral("lockTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    scaleFont(title, 1.6, true);
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, primary);
    title->setPalette(tp);
    col->addWidget(title);

    auto summaryIt = s.find("summary");
    const bool hasSummary = summaryIt != s.end() && !summaryIt->is_null();
    QLabel* summary = plainLabel(
        hasSummary ? QString::fromStdString(summaryIt->is_string() ? summaryIt->get<std::string>()
                                                                   : json::textForm(*summaryIt))
                   : QString(),
        column);
    summary->setObjectName(QStringLiteral("lockSummary"));
    summary->setAlignment(Qt::AlignCenter);
    summary->setWordWrap(true);
    scaleFont(summary, 1.15);
    col->addWidget(summary);

    auto intKey = [&s](const char* key) {
        auto it = s.find(key);
        return it != s.end() && it->is_number_integer();
    };
    if (intKey("dailyLimitMin") && intKey("usedMin")) {
        QLabel* used = mutedLabel(
            qct("c.usedToday", {{"used", formatMinutes(s["usedMin"].get<int64_t>())}}), column);
        used->setObjectName(QStringLiteral("lockUsed"));
        used->setAlignment(Qt::AlignCenter);
        col->addWidget(used);
    }
    QLabel* hint = mutedLabel(qct("c.lockHint"), column);
    hint->setObjectName(QStringLiteral("lockHint"));
    hint->setAlignment(Qt::AlignCenter);
    col->addWidget(hint);
    col->addSpacing(6);

    addActionButton(col, ButtonKind::Filled, qct("c.askMore"), "askMore", m_in.askMoreTime, Glyph::MoreTime);
    if (m_in.openChat)
        addActionButton(col, ButtonKind::Tonal, m_in.chatLabel, "chat", m_in.openChat, Glyph::Chat, m_in.unread);
    if (m_in.openCall) addActionButton(col, ButtonKind::Tonal, m_in.callLabel, "call", m_in.openCall, Glyph::Phone);
    addActionButton(col, ButtonKind::Outlined, qct("c.forParents"), "forParents", m_in.parentArea);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    auto* shield = new QLabel(column);
    shield->setPixmap(glyphPixmap(Glyph::Shield, mutedColour(this), 14));
    footer->addWidget(shield);
    QLabel* managed = mutedLabel(qct("c.managed"), column);
    managed->setObjectName(QStringLiteral("lockFooter"));
    // One line where it fits; a wrapped label on its own would take a narrow column.
    managed->setMinimumWidth(std::min(managed->fontMetrics().horizontalAdvance(managed->text()) + 2, 240));
    footer->addWidget(managed);
    footer->addStretch();
    col->addSpacing(6);
    col->addLayout(footer);
    col->addStretch();

    QWidget* old = m_scroll->takeWidget();
    m_scroll->setWidget(content);
    if (old) old->deleteLater();
}

}  // namespace wdn::ui
