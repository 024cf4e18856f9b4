#include "status/status_view.h"

#include "status/status_page.h"
#include "widgets/flow_layout.h"
#include "widgets/icons.h"
#include "widgets/overlay.h"
#include "widgets/style.h"

#include "wdn/i18n.h"
#include "wdn/known_apps.h"
#include "wdn/time.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace wdn::ui {

namespace {

// A missing key and null are the same: none.
const Json* field(const Json& status, const char* key)
{
    auto it = status.find(key);
    if (it == status.end() || it->is_null()) return nullptr;
    return &*it;
}

bool isTrue(const Json& status, const char* key)
{
    const Json* v = field(status, key);
    return v && v->is_boolean() && v->get<bool>();
}

int64_t intOr0(const Json& status, const char* key)
{
    const Json* v = field(status, key);
    return v ? json::numberAsInt(*v).value_or(0) : 0;
}

QString textOf(const Json* v)
{
    if (!v) return {};
    return QString::fromStdString(v->is_string() ? v->get<std::string>() : json::textForm(*v));
}

// A rounded badge with an icon, a one-line label and a longer explanation as its tooltip.
QWidget* pill(Glyph glyph, const QString& label, const QString& tooltip, QWidget* parent, const char* name)
{
    auto* w = new QFrame(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setStyleSheet(QStringLiteral("QFrame#%1 { background: #E3EEF9; border-radius: 14px; }")
                         .arg(QString::fromLatin1(name)));
    w->setToolTip(plainToolTip(tooltip));
    // At least twice its corner radius high, or the corners come out square.
    w->setMinimumHeight(28);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(10, 4, 12, 4);
    row->setSpacing(6);
    auto* icon = new QLabel(w);
    icon->setPixmap(glyphPixmap(glyph, QColor(0x0D, 0x3C, 0x6E), 16));
    row->addWidget(icon);
    // Read whole: on a narrow window a long label takes a second line.
    auto* text = new WrapLabel(label, QWIDGETSIZE_MAX, w);
    text->setObjectName(QStringLiteral("pillText"));
    QPalette p = text->palette();
    p.setColor(QPalette::WindowText, QColor(0x0D, 0x3C, 0x6E));
    text->setPalette(p);
    row->addWidget(text, 1);
    return w;
}

// One compact row: icon, title with an optional second line, and an optional trailing widget.
// A text button goes under the texts rather than beside them: long labels in some languages
// would squeeze the title into a narrow column.
QFrame* row(QWidget* parent, const char* name, Glyph glyph, const QColor& iconColour, const QString& title,
            const QString& subtitle = {}, QWidget* trailing = nullptr)
{
    QFrame* f = card(parent, name);
    auto* h = new QHBoxLayout(f);
    h->setContentsMargins(14, 10, 10, 10);
    h->setSpacing(12);
    auto* icon = new QLabel(f);
    icon->setPixmap(glyphPixmap(glyph, iconColour, 22));
    icon->setAlignment(Qt::AlignTop);
    h->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* t = plainLabel(title, f);
    t->setObjectName(QStringLiteral("title"));
    t->setWordWrap(true);
    scaleFont(t, 1.0, true);
    texts->addWidget(t);
    if (!subtitle.isEmpty()) {
        QLabel* s = mutedLabel(subtitle, f);
        s->setObjectName(QStringLiteral("subtitle"));
        texts->addWidget(s);
    }
    h->addLayout(texts, 1);
    if (auto* button = qobject_cast<ActionButton*>(trailing); button && button->kind() == ButtonKind::Text) {
        button->setParent(f);
        texts->addWidget(button, 0, Qt::AlignLeading);
    } else if (trailing) {
        trailing->setParent(f);
        h->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    return f;
}

// The day's usage: a track 10 high with rounded ends, filled to the fraction used.
class UsageBar : public QWidget {
public:
    UsageBar(double fraction, QWidget* parent) : QWidget(parent), m_fraction(fraction)
    {
        setFixedHeight(10);
        setProperty("permille", static_cast<int>(fraction * 1000 + 0.5));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF track = rect();
        const qreal r = track.height() / 2;
        p.setBrush(QColor(0xDD, 0xE3, 0xEA));
        p.drawRoundedRect(track, r, r);
        if (m_fraction <= 0) return;
        QRectF fill = track;
        fill.setWidth(std::max(track.height(), track.width() * m_fraction));
        // It fills from the side the text starts on.
        if (layoutDirection() == Qt::RightToLeft) fill.moveRight(track.right());
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawRoundedRect(fill, r, r);
    }

private:
    double m_fraction;
};

}  // namespace

QString hhmm(const Json& value)
{
    if (!value.is_string()) return {};
    const auto t = parseIso(value.get_ref<const std::string&>());
    if (!t) return {};
    return t->toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString isolated(const QString& text)
{
    // FSI ... PDI: the part takes its direction from its own first strong letter.
    return text.isEmpty() ? text : QChar(0x2068) + text + QChar(0x2069);
}

QString scheduleTitle(const QString& label, const QString& start, const QString& end)
{
    // LRI ... PDI: a time range reads left to right in every language; without it a right-to-left
    // line would put the end before the start.
    return isolated(label) + QStringLiteral(" · ") + QChar(0x2066) + start + QStringLiteral(" - ") + end +
           QChar(0x2069);
}

QString netOffText(const Json& value)
{
    const QString time = hhmm(value);
    if (time.isEmpty()) return qct("c.noInternetNow");
    return qct("c.netOffUntil", {{"time", time}});
}

QString levelName(const Json& value)
{
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (s == "light" || s == "moderate" || s == "strict") return qct("c.lvl." + s);
    }
    return qct("c.lvl.custom");
}

QString daysText(const Json& days)
{
    if (!days.is_array()) return {};
    if (days.size() == 7) return qct("c.everyDay");
    const QStringList names = qct("c.days").split(QLatin1Char(','));
    QStringList out;
    for (const auto& d : days) {
        const auto n = json::numberAsInt(d);
        if (n && *n >= 1 && *n <= names.size())
            out << names[static_cast<int>(*n - 1)].trimmed();
        else
            out << QString::fromStdString(json::textForm(d));
    }
    return out.join(QStringLiteral(", "));
}

double usageFraction(const Json& status)
{
    if (intOr0(status, "dailyLimitMin") == 0 && field(status, "dailyLimitMin")) return 1.0;
    const int64_t used = intOr0(status, "usedMin");
    const int64_t left = intOr0(status, "remainingMin");
    const double fraction = static_cast<double>(used) / static_cast<double>(std::max<int64_t>(1, used + left));
    return std::clamp(fraction, 0.0, 1.0);
}

StatusView::StatusView(StatusViewInputs inputs, QWidget* parent) : QWidget(parent), m_in(std::move(inputs))
{
    setObjectName(QStringLiteral("statusView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_scroll);
    build();
}

void StatusView::setInputs(StatusViewInputs inputs)
{
    m_in = std::move(inputs);
    const int at = m_scroll->verticalScrollBar()->value();
    build();
    m_scroll->verticalScrollBar()->setValue(at);
}

void StatusView::build()
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("statusContent"));
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(12);
    const QColor primary = primaryColour(this);
    const QColor muted = mutedColour(this);

    // 1. Badges.
    auto* badges = new QWidget(content);
    badges->setObjectName(QStringLiteral("badges"));
    auto* flow = new FlowLayout(badges, 6);
    flow->addWidget(pill(Glyph::Shield, qct("c.managed"), qct("c.byApp"), badges, "pillManaged"));
    if (m_in.status && isTrue(*m_in.status, "location"))
        flow->addWidget(pill(Glyph::Location, qct("c.location"), qct("c.locationSub"), badges, "pillLocation"));
    if (m_in.status && isTrue(*m_in.status, "screenshots"))
        flow->addWidget(pill(Glyph::Camera, qct("c.shots"), qct("c.shotsSub"), badges, "pillShots"));
    col->addWidget(badges);

    // 2. Permission card.
    if (m_in.permissionCard)
        if (QWidget* w = m_in.permissionCard(content)) col->addWidget(w);

    if (!m_in.status) {
        // 3. No document yet.
        QLabel* waiting = plainLabel(qct("c.waiting"), content);
        waiting->setObjectName(QStringLiteral("waiting"));
        waiting->setWordWrap(true);
        waiting->setAlignment(Qt::AlignCenter);
        waiting->setMinimumHeight(80);
        col->addWidget(waiting);
    } else {
        const Json& s = *m_in.status;

        // 4. Pause.
        if (const Json* until = field(s, "pausedUntil")) {
            auto* resume = actionButton(ButtonKind::Text, qct("c.resume"), nullptr);
            resume->setObjectName(QStringLiteral("resume"));
            connect(resume, &QPushButton::clicked, this, [f = m_in.resume] { if (f) f(); });
            col->addWidget(row(content, "pauseCard", Glyph::Pause, primary, qct("c.paused"),
                               qct("c.until", {{"time", hhmm(*until)}}), resume));
        }

        // 5. Screen time.
        QFrame* time = card(content, "timeCard");
        auto* tc = new QVBoxLayout(time);
        tc->setContentsMargins(16, 14, 16, 14);
        tc->setSpacing(8);
        QLabel* summary = plainLabel(textOf(field(s, "summary")), time);
        summary->setObjectName(QStringLiteral("summary"));
        summary->setWordWrap(true);
        scaleFont(summary, 1.25, true);
        tc->addWidget(summary);
        const QString used = QString::fromStdString(formatMinutes(intOr0(s, "usedMin")));
        if (!field(s, "dailyLimitMin")) {
            QLabel* line = mutedLabel(qct("c.usedToday", {{"used", used}}), time);
            line->setObjectName(QStringLiteral("usageLine"));
            tc->addWidget(line);
        } else {
            auto* bar = new UsageBar(usageFraction(s), time);
            bar->setObjectName(QStringLiteral("usageBar"));
            tc->addWidget(bar);
            const QString left = QString::fromStdString(formatMinutes(intOr0(s, "remainingMin")));
            QLabel* line = mutedLabel(qct("c.usedLeft", {{"used", used}, {"left", left}}), time);
            line->setObjectName(QStringLiteral("usageLine"));
            tc->addWidget(line);
        }
        col->addWidget(time);

        // 6-9. Blocks in force.
        if (isTrue(s, "noInternet")) {
            auto* ask = actionButton(ButtonKind::Text, qct("c.askInternet"), nullptr);
            ask->setObjectName(QStringLiteral("askInternet"));
            connect(ask, &QPushButton::clicked, this, [f = m_in.askInternet] { if (f) f(); });
            const Json* why = field(s, "internetOffWhy");
            const Json back = field(s, "internetBackAt") ? *field(s, "internetBackAt") : Json();
            col->addWidget(row(content, "internetRow", Glyph::WifiOff, primary, netOffText(back),
                               why && why->is_string() ? QString::fromStdString(why->get<std::string>()) : QString(),
                               ask));
        }
        if (isTrue(s, "noGames")) col->addWidget(row(content, "noGamesRow", Glyph::Games, primary, qct("c.noGamesNow")));
        if (isTrue(s, "installBlock"))
            col->addWidget(row(content, "installRow", Glyph::Install, primary, qct("c.installOn")));
        // While paused the web blocks are off (as the pause card's note says): no filter row.
        const Json* level = field(s, "pausedUntil") ? nullptr : field(s, "webFilter");
        if (level)
            col->addWidget(row(content, "webRow", Glyph::Filter, primary, qct("c.webOn"), levelName(*level)));

        // 10. Schedules.
        const Json* schedules = field(s, "schedules");
        if (schedules && schedules->is_array() && !schedules->empty()) {
            col->addWidget(header(qct("c.schedule"), content));
            int i = 0;
            for (const auto& e : *schedules) {
                if (!e.is_object()) continue;
                const bool active = isTrue(e, "active");
                const QString title = scheduleTitle(textOf(field(e, "label")), textOf(field(e, "start")),
                                                    textOf(field(e, "end")));
                const QString action = textOf(field(e, "action"));
                const QString actionText = (action == QLatin1String("lock") || action == QLatin1String("noInternet") ||
                                            action == QLatin1String("noGames"))
                                               ? qct("c.act." + action.toStdString())
                                               : action;
                const Json* days = field(e, "days");
                QFrame* r = row(content, "scheduleRow", active ? Glyph::ClockFilled : Glyph::ClockOutline,
                                active ? primary : muted, title,
                                isolated(actionText) + QStringLiteral(" · ") +
                                    isolated(days ? daysText(*days) : QString()));
                r->setProperty("active", active);
                r->setProperty("index", i++);
                col->addWidget(r);
            }
        }

        // 11. Blocked apps.
        const Json* blocked = field(s, "blockedApps");
        if (blocked && blocked->is_array() && !blocked->empty()) {
            col->addWidget(header(qct("c.blocked"), content));
            auto* chips = new QWidget(content);
            chips->setObjectName(QStringLiteral("blockedApps"));
            auto* chipFlow = new FlowLayout(chips, 6);
            for (const auto& name : *blocked) {
                // A long name is cut rather than widening the screen; the tooltip has it whole.
                auto* chip = new ElidedLabel(textOf(&name), chips);
                chip->setToolTip(plainToolTip(chip->text()));
                chip->setObjectName(QStringLiteral("chip"));
                chip->setStyleSheet(QStringLiteral("QLabel#chip { border: 1px solid #B0B7BF; border-radius: 8px;"
                                                   " padding: 4px 10px; }"));
                // One height for every chip, whatever script its name is written in.
                chip->ensurePolished();
                chip->setFixedHeight(chip->fontMetrics().height() + 10);
                chipFlow->addWidget(chip);
            }
            col->addWidget(chips);
        }

        // 12. Apps used today.
        const Json* apps = field(s, "appsToday");
        if (apps && apps->is_object()) {
            std::vector<std::pair<std::string, int64_t>> used;
            for (auto it = apps->begin(); it != apps->end(); ++it)
                if (!isShellProcess(it.key())) used.emplace_back(it.key(), json::numberAsInt(it.value()).value_or(0));
            std::stable_sort(used.begin(), used.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
            if (used.size() > 6) used.resize(6);
            if (!used.empty()) {
                col->addWidget(header(qct("c.usedTodayHeader"), content));
                for (const auto& [key, minutes] : used) {
                    QLabel* trailing = plainLabel(QString::fromStdString(formatMinutes(minutes)), nullptr);
                    trailing->setObjectName(QStringLiteral("minutes"));
                    col->addWidget(row(content, "appRow", Glyph::ClockOutline, muted,
                                       QString::fromStdString(appDisplayName(key)), {}, trailing));
                }
            }
        }
    }

    // 13-19. The child's actions.
    col->addSpacing(4);
    addActionButton(col, ButtonKind::Filled, qct("c.askMore"), "askMore", m_in.askMoreTime, Glyph::MoreTime);
    if (m_in.openChat)
        addActionButton(col, ButtonKind::Tonal, m_in.chatLabel, "chat", m_in.openChat, Glyph::Chat, m_in.chatUnread);
    if (m_in.openGroups)
        addActionButton(col, ButtonKind::Tonal, m_in.groupLabel, "groups", m_in.openGroups, Glyph::Group,
                        m_in.groupUnread);
    if (m_in.openCall) addActionButton(col, ButtonKind::Tonal, m_in.callLabel, "call", m_in.openCall, Glyph::Phone);
    addActionButton(col, ButtonKind::Outlined, qct("c.forParents"), "forParents", m_in.parentArea);
    addActionButton(col, ButtonKind::Text, qct("c.about"), "about", m_in.openAbout);
    col->addWidget(versionLine(content));
    col->addStretch();

    QWidget* old = m_scroll->takeWidget();
    m_scroll->setWidget(content);
    if (old) old->deleteLater();
}

}  // namespace wdn::ui
