#include "status/status_page.h"

#include "lock/lock_view.h"
#include "pair/pair_view.h"
#include "status/status_view.h"
#include "widgets/overlay.h"
#include "widgets/page_stack.h"

#include "wdn/i18n.h"
#include "wdn/platform/file_opener.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVBoxLayout>

namespace wdn::ui {

namespace {

constexpr int64_t kRefreshPeriodMs = 5000;
constexpr int64_t kStatusSettleMs = 300;
constexpr int64_t kCallSettleMs = 200;
constexpr int64_t kForegroundMaxAgeMs = 20'000;
constexpr int64_t kOpenAppsMaxAgeMs = 45'000;
constexpr int64_t kNoticeFreshMs = 120'000;
constexpr int64_t kNoticeShowMs = 12'000;
constexpr int kNoticePixelSize = 16;
constexpr int kFailedReadsKept = 3;

const QDateTime& longAgo()
{
    static const QDateTime t(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime);
    return t;
}

std::optional<std::string> readText(const QString& path)
{
    const auto data = readSharedFile(path);
    if (!data) return std::nullopt;
    return data->toStdString();
}

bool isText(const Json& j, const char* key, const char* value)
{
    auto it = j.find(key);
    return it != j.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

}  // namespace

StatusPageState::StatusPageState(StatusPageEnv env, QObject* parent)
    : QObject(parent),
      m_env(std::move(env)),
      m_refreshTimer(*m_env.timers),
      m_noticeTopTimer(*m_env.timers),
      m_statusDebounce(*m_env.timers),
      m_callCheck(*m_env.timers),
      m_foregroundAt(longAgo()),
      m_openAppsAt(longAgo()),
      m_lock(*this, LockMode::Deps{m_env.window, m_env.hub, *m_env.clock, *m_env.timers, m_env.windowModeChanged,
                                   [this] {
                                       if (m_hooks.refreshStrips) m_hooks.refreshStrips();
                                   }}),
      m_requests(*this, AgentRequests::Deps{m_env.window, *m_env.clock, *m_env.timers, m_env.folders.inbox,
                                            m_env.hostName})
{
}

StatusPageState::~StatusPageState() { dispose(); }

void StatusPageState::start()
{
    if (m_started || m_disposed) return;
    m_started = true;
    m_windowListener = m_env.window.addListener([this](platform::WindowEvent e) { onWindowEvent(e); });
    refresh();
    m_refreshTimer.every(kRefreshPeriodMs, [this] { refresh(); });
    listenFolder();
}

void StatusPageState::dispose()
{
    if (m_disposed) return;
    m_disposed = true;
    m_refreshTimer.cancel();
    m_folderWatch.reset();
    m_statusDebounce.cancel();
    m_callCheck.cancel();
    m_noticeTopTimer.cancel();
    m_lock.dispose();
    if (m_windowListener) m_env.window.removeListener(m_windowListener);
    m_windowListener = 0;
    m_requests.dispose();
    m_refreshWaiters.clear();
}

void StatusPageState::setOverlayHost(QWidget* host)
{
    m_overlayHost = host;
    if (m_snackBar) m_snackBar->deleteLater();
    m_snackBar = nullptr;
}

SnackBar* StatusPageState::snackBar()
{
    if (!m_snackBar && m_overlayHost) m_snackBar = new SnackBar(m_overlayHost, *m_env.timers);
    return m_snackBar;
}

void StatusPageState::showMessage(const QString& text, int64_t durationMs, int pixelSize)
{
    if (SnackBar* bar = snackBar()) bar->show(text, durationMs, pixelSize);
}

QString StatusPageState::inboxPath(const QString& name) const { return m_env.folders.inbox + QLatin1Char('/') + name; }
QString StatusPageState::sharedPath(const QString& name) const
{
    return m_env.folders.shared + QLatin1Char('/') + name;
}

void StatusPageState::writeJson(const QString& name, const Json& value) const
{
    QDir().mkdir(m_env.folders.inbox);
    QFile f(inboxPath(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    const std::string text = json::dump(value);
    f.write(text.data(), static_cast<qint64>(text.size()));
}

bool StatusPageState::unpaired() const { return m_status && isText(*m_status, "state", "unpaired"); }

Screen StatusPageState::screen() const
{
    if (lockMode() && m_status) return Screen::Lock;
    if (stripMode()) return Screen::Strips;
    if (unpaired()) return Screen::Pair;
    return Screen::Status;
}

void StatusPageState::rebuild()
{
    if (mounted()) emit changed();
}

// --- refresh loop ---

void StatusPageState::refresh(std::function<void()> done)
{
    if (m_disposed) return;
    if (done) m_refreshWaiters.push_back(std::move(done));
    if (m_refreshing) {
        // Asked for during a run: run once more when it ends, so a lock never waits a tick.
        m_refreshAgain = true;
        return;
    }
    refreshRound();
}

void StatusPageState::refreshRound()
{
    m_refreshing = true;
    m_refreshAgain = false;
    auto waiters = std::move(m_refreshWaiters);
    m_refreshWaiters.clear();
    QPointer<StatusPageState> self(this);
    refreshOnce([self, waiters = std::move(waiters)] {
        if (!self || self->m_disposed) return;
        self->m_refreshing = false;
        for (const auto& w : waiters) w();
        if (self && !self->m_disposed && self->m_refreshAgain) self->refreshRound();
    });
}

void StatusPageState::refreshOnce(std::function<void()> done)
{
    QPointer<StatusPageState> self(this);
    auto alive = [self] { return self && !self->m_disposed; };
    reportForeground([=] {
        if (!alive()) return;
        self->reportPermissions([=] {
            if (!alive()) return;
            self->reportOpenApps([=] {
                if (!alive()) return;
                self->readStatus([=] {
                    if (!alive()) return;
                    self->showNotices([=] {
                        if (!alive()) return;
                        if (self->m_hooks.checkIncomingCall) self->m_hooks.checkIncomingCall();
                        // A watch that could not start (no folder yet) or ended is tried again.
                        self->listenFolder();
                        done();
                    });
                });
            });
        });
    });
}

void StatusPageState::reportForeground(std::function<void()> next)
{
    const QDateTime now = m_env.clock->now();
    QPointer<StatusPageState> self(this);
    m_env.probes.foregroundApp([self, now, next = std::move(next)](std::optional<std::string> path) {
        if (!self || self->m_disposed) return;
        if (path && (path != self->m_lastForeground || self->m_foregroundAt.msecsTo(now) >= kForegroundMaxAgeMs)) {
            self->m_lastForeground = path;
            self->m_foregroundAt = now;
            self->writeJson(QStringLiteral("foreground.json"),
                            Json{{"exe", *path}, {"at", formatUtcIso(self->m_env.clock->now())}});
        }
        next();
    });
}

void StatusPageState::reportPermissions(std::function<void()> next)
{
    if (m_refreshCount % 12 != 0) {
        next();
        return;
    }
    QPointer<StatusPageState> self(this);
    m_env.probes.permissions([self, next = std::move(next)](PermissionGrants g) {
        if (!self || self->m_disposed) return;
        Json report{{"screen", g.screen}, {"ax", g.ax}};
        if (auto automation = self->m_env.probes.automation()) report["auto"] = *automation;
        report["at"] = formatUtcIso(self->m_env.clock->now());
        self->writeJson(QStringLiteral("mac_perm.json"), report);
        next();
    });
}

void StatusPageState::reportOpenApps(std::function<void()> next)
{
    const int n = m_refreshCount++;
    if (n % 3 != 0) {
        next();
        return;
    }
    const QDateTime now = m_env.clock->now();
    QPointer<StatusPageState> self(this);
    m_env.probes.openApps([self, now, next = std::move(next)](std::vector<std::string> apps) {
        if (!self || self->m_disposed) return;
        std::string joined;
        for (size_t i = 0; i < apps.size(); ++i) joined += (i ? "|" : "") + apps[i];
        if (joined != self->m_lastOpenApps || self->m_openAppsAt.msecsTo(now) >= kOpenAppsMaxAgeMs) {
            self->m_lastOpenApps = joined;
            self->m_openAppsAt = now;
            self->writeJson(QStringLiteral("open_apps.json"),
                            Json{{"apps", apps}, {"at", formatUtcIso(self->m_env.clock->now())}});
        }
        next();
    });
}

void StatusPageState::readStatus(std::function<void()> next)
{
    const auto text = readText(sharedPath(QStringLiteral("status.json")));
    const auto doc = text ? json::parseObject(*text) : std::nullopt;
    if (!doc) {
        // Keep the last good document for a few failed reads; the lock stays as it is.
        ++m_failedReads;
        if (m_failedReads > kFailedReadsKept && m_status) {
            m_lastStatusText.reset();
            m_status.reset();
            rebuild();
        }
        next();
        return;
    }
    const Json& status = *doc;

    auto shotsIt = status.find("screenshots");
    const std::string shots = shotsIt == status.end() ? "null" : json::textForm(*shotsIt);
    if (m_lastShots && *m_lastShots != shots && shots == "true") m_env.window.show();
    m_lastShots = shots;

    m_blockShorts = status.value("blockShorts", Json()) == Json(true);
    m_blockFbVideo = status.value("blockFbVideo", Json()) == Json(true);

    for (const auto& hook : m_hooks.onStatusRead) hook(status);

    auto langIt = status.find("lang");
    if (langIt != status.end() && langIt->is_string() && langIt->get<std::string>() != coreLanguage()) {
        setCoreLanguage(langIt->get<std::string>());
        AppLanguage::instance().set(QString::fromStdString(coreLanguage()));
    }

    const bool nowUnpaired = isText(status, "state", "unpaired");
    if (nowUnpaired && !unpaired()) m_env.window.show();

    if (*text != m_lastStatusText) {
        m_lastStatusText = *text;
        m_failedReads = 0;
        m_status = status;
        rebuild();
    }
    applyLock(std::move(next));
}

void StatusPageState::showNotices(std::function<void()> done)
{
    const auto text = readText(sharedPath(QStringLiteral("notices.json")));
    const auto list = text ? json::parse(*text) : std::nullopt;
    if (!list || !list->is_array()) {
        done();
        return;
    }
    for (const auto& e : *list)
        if (!e.is_object()) {
            done();
            return;
        }
    const QDateTime now = m_env.clock->now();
    const int64_t seen = m_lastNoticeId.value_or(0);
    int64_t highest = seen;
    std::vector<QString> fresh;
    for (const auto& notice : *list) {
        const int64_t id = json::numberAsInt(notice.value("id", Json())).value_or(0);
        highest = std::max(highest, id);
        if (id <= seen) continue;
        auto atIt = notice.find("at");
        if (atIt == notice.end() || !atIt->is_string()) continue;
        const auto at = parseIso(atIt->get_ref<const std::string&>());
        if (!at || at->msecsTo(now) >= kNoticeFreshMs) continue;
        auto textIt = notice.find("text");
        fresh.push_back(QString::fromStdString(textIt == notice.end() ? "null" : json::textForm(*textIt)));
    }
    if (!list->empty()) m_lastNoticeId = std::max(highest, m_lastNoticeId.value_or(highest));
    if (!fresh.empty() && mounted() && !stripMode() && !lockMode() && !unpaired()) {
        m_env.window.show();
        m_env.window.focus();
        m_env.window.setAlwaysOnTop(true);
        for (const auto& t : fresh) showMessage(t, kNoticeShowMs, kNoticePixelSize);
        m_noticeTopTimer.once(kNoticeShowMs, [this] {
            if (!stripMode() && !lockMode()) m_env.window.setAlwaysOnTop(false);
        });
    }
    done();
}

void StatusPageState::listenFolder()
{
    if (m_folderWatch || m_disposed || !m_env.watches) return;
    const uint64_t gen = ++m_watchGeneration;
    QPointer<StatusPageState> self(this);
    FolderWatchHooks hooks;
    hooks.onEvent = [self, gen](const FolderEvent& e) {
        if (self && self->m_watchGeneration == gen) self->onFolderEvent(e);
    };
    hooks.onEnd = [self, gen] {
        if (!self || self->m_watchGeneration != gen) return;
        ++self->m_watchGeneration;
        // The watch may be the one delivering right now: it goes once the event loop is back.
        if (FolderWatch* old = self->m_folderWatch.release()) QMetaObject::invokeMethod(self, [old] { delete old; }, Qt::QueuedConnection);
    };
    try {
        m_folderWatch = m_env.watches(m_env.folders.shared, std::move(hooks));
    } catch (...) {
        m_folderWatch.reset();
    }
}

void StatusPageState::onFolderEvent(const FolderEvent& e)
{
    auto named = [&e](const QString& name) {
        return QFileInfo(e.path).fileName() == name ||
               (e.kind == FolderEvent::Kind::Move && QFileInfo(e.destination).fileName() == name);
    };
    // The agent writes by renaming a temporary file onto the name: the move's destination counts.
    if (named(QStringLiteral("call.json")))
        m_callCheck.once(kCallSettleMs, [this] {
            if (m_hooks.checkIncomingCall) m_hooks.checkIncomingCall();
        });
    if (named(QStringLiteral("status.json"))) m_statusDebounce.once(kStatusSettleMs, [this] { refresh(); });
}

void StatusPageState::onWindowEvent(platform::WindowEvent e)
{
    if (m_disposed) return;
    switch (e) {
    case platform::WindowEvent::Minimize:
        if (stripMode() || lockMode()) m_env.window.restore();
        break;
    case platform::WindowEvent::Blur:
        m_lock.windowFocusChanged(false);
        break;
    case platform::WindowEvent::Focus:
        m_lock.windowFocusChanged(true);
        break;
    case platform::WindowEvent::Displaced:
        m_lock.windowDisplaced();
        break;
    default:
        break;
    }
}

namespace {

using ExitSteps = std::vector<std::function<void(std::function<void()>)>>;

void runSteps(std::shared_ptr<const ExitSteps> steps, size_t i, std::function<void()> end)
{
    if (i >= steps->size()) {
        end();
        return;
    }
    (*steps)[i]([steps, i, end] { runSteps(steps, i + 1, end); });
}

}  // namespace

void StatusPageState::exitApp()
{
    // Sessions stop one after the other, then the window goes and the process ends.
    QPointer<StatusPageState> self(this);
    runSteps(std::make_shared<const ExitSteps>(m_hooks.beforeExit), 0, [self] {
        if (!self) return;
        self->m_env.window.setPreventClose(false);
        self->m_env.window.hide();
        if (self->m_env.quit) self->m_env.quit();
    });
}


void StatusPageState::openAboutPage()
{
    const QString lang = coreLanguage() == "vi" ? QStringLiteral("vi") : QStringLiteral("en");
    const QString url = m_env.webOrigin + QStringLiteral("/about?lang=") + lang;
    platform::FileOpener(*m_env.processes).openUrl(url);
}

QWidget* StatusPageState::pushPage(const std::function<QWidget*(QWidget* parent)>& build)
{
    if (!mounted() || !m_pageStack) return nullptr;
    QWidget* page = build(m_pageStack);
    m_pageStack->push(page);
    return page;
}

void StatusPageState::addCallPage(QWidget* page, std::function<bool()> busy)
{
    if (!page) return;
    const bool held = callHoldsWindow();
    m_callPages.push_back({page, std::move(busy), false, lockMode()});
    connect(page, &QObject::destroyed, this, [this, page] { callPageClosed(page); });
    // A ring during a session strip takes the window; the strips wait for the end of the call.
    takeWindowForBusyCalls();
    if (!held && callHoldsWindow() && m_hooks.refreshStrips) m_hooks.refreshStrips();
    callPageChanged();
}

void StatusPageState::callPageClosed(QWidget* page)
{
    bool held = false;
    for (const auto& e : m_callPages) held = held || e.holds;
    std::erase_if(m_callPages, [page](const CallPageEntry& e) { return !e.page || e.page.data() == page; });
    if (m_disposed) return;
    callPageChanged();
    if (!held) return;
    // Once the closing has run its course (an answered group ring opens its call page right
    // after), the strips come back unless another call page holds the window.
    QPointer<StatusPageState> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (!self || self->m_disposed) return;
        self->takeWindowForBusyCalls();
        if (!self->callHoldsWindow() && self->m_hooks.refreshStrips) self->m_hooks.refreshStrips();
    }, Qt::QueuedConnection);
}

void StatusPageState::callPageChanged()
{
    if (m_pageStack) m_pageStack->refresh();
}

bool StatusPageState::callHoldsWindow() const
{
    return std::any_of(m_callPages.begin(), m_callPages.end(),
                       [](const CallPageEntry& e) { return e.page && (e.holds || (e.busy && e.busy())); });
}

void StatusPageState::takeWindowForBusyCalls()
{
    for (auto& e : m_callPages)
        if (e.page && !e.holds && e.busy && e.busy()) e.holds = true;
}

bool StatusPageState::callBusy() const
{
    return std::any_of(m_callPages.begin(), m_callPages.end(),
                       [](const CallPageEntry& e) { return e.page && e.busy && e.busy(); });
}

bool StatusPageState::showsOverLock(QWidget* page) const
{
    for (const auto& e : m_callPages)
        if (e.page.data() == page) return e.openedLocked || (e.busy && e.busy());
    return allowedOverLock(page);
}

void StatusPageState::setPageStack(PageStack* stack) { m_pageStack = stack; }

PageStack* StatusPageState::pageStack() const { return m_pageStack; }

// --- the page widget ---

StatusPage::StatusPage(StatusPageState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("statusPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_base = new QWidget(this);
    m_base->setObjectName(QStringLiteral("homeScreen"));
    auto* baseLayout = new QVBoxLayout(m_base);
    baseLayout->setContentsMargins(0, 0, 0, 0);
    m_stack = new PageStack(m_base, this);
    layout->addWidget(m_stack);
    // Built anew in another language: the open pages (a ringing or running call among them)
    // move over and re-label themselves.
    std::vector<QWidget*> kept;
    if (PageStack* old = state.pageStack()) kept = old->takePages();
    for (QWidget* page : kept) m_stack->push(page);
    state.setPageStack(m_stack);
    for (QWidget* page : kept) {
        QEvent relabel(QEvent::LanguageChange);
        QCoreApplication::sendEvent(page, &relabel);
    }
    connect(&state, &StatusPageState::changed, this, [this] { rebuild(); });
    rebuild();
}

void StatusPage::rebuild()
{
    const Screen screen = m_state.screen();
    auto& hooks = m_state.hooks();
    StatusPageState* state = &m_state;
    const int chatUnread = hooks.chatUnread ? hooks.chatUnread() : 0;
    const std::function<void()> openCall = !hooks.callOffered || hooks.callOffered() ? hooks.openCall : nullptr;

    // A session strip is never covered by a page; the pages come back after it. While locked,
    // only chat and call pages stand over the lock screen.
    m_stack->setBaseOnly(screen == Screen::Strips);
    if (screen == Screen::Lock)
        m_stack->setFilter([state](QWidget* page) { return state->showsOverLock(page); });
    else
        m_stack->setFilter(nullptr);
    if (m_current && m_shown == screen && screen == Screen::Pair) return;  // the typed code stays

    QWidget* next = nullptr;
    switch (screen) {
    case Screen::Lock: {
        LockViewInputs in;
        in.status = *m_state.status();
        in.askMoreTime = [state] { state->askMoreTime(false); };
        in.openChat = hooks.openChat;
        in.chatLabel = hooks.chatLabel ? hooks.chatLabel(chatUnread) : QString();
        in.parentArea = [state] { state->parentArea(); };
        in.openCall = openCall;
        in.callLabel = hooks.callLabel ? hooks.callLabel() : QString();
        in.unread = chatUnread;
        if (m_state.stripMode() && hooks.strips) in.banners = hooks.strips;
        if (m_shown == screen)
            if (auto* view = qobject_cast<LockView*>(m_current.data())) {
                view->setInputs(std::move(in));
                return;
            }
        next = new LockView(std::move(in), this);
        break;
    }
    case Screen::Strips:
        next = hooks.strips ? hooks.strips(this) : new QWidget(this);
        break;
    case Screen::Pair:
        next = new PairView([state](const QString& code, std::function<void(std::optional<QString>)> done) {
            state->pair(code, std::move(done));
        }, this);
        break;
    case Screen::Status: {
        StatusViewInputs in;
        in.status = m_state.status();
        in.askMoreTime = [state] { state->askMoreTime(false); };
        in.askInternet = [state] { state->askMoreTime(true); };
        in.resume = [state] { state->resumeNow(); };
        in.parentArea = [state] { state->parentArea(); };
        in.openChat = hooks.openChat;
        in.chatUnread = chatUnread;
        in.chatLabel = hooks.chatLabel ? hooks.chatLabel(chatUnread) : QString();
        in.openGroups = hooks.openGroups;
        in.groupUnread = hooks.groupUnread ? hooks.groupUnread() : 0;
        in.groupLabel = hooks.groupLabel ? hooks.groupLabel(in.groupUnread) : QString();
        in.openCall = openCall;
        in.callLabel = hooks.callMainLabel ? hooks.callMainLabel() : QString();
        in.openAbout = [state] { state->openAboutPage(); };
        in.permissionCard = hooks.permissionCard;
        if (m_shown == screen)
            if (auto* view = qobject_cast<StatusView*>(m_current.data())) {
                view->setInputs(std::move(in));
                return;
            }
        next = new StatusView(std::move(in), this);
        break;
    }
    }
    if (m_current) {
        m_base->layout()->removeWidget(m_current);
        m_current->deleteLater();
    }
    m_current = next;
    m_shown = screen;
    m_base->layout()->addWidget(next);
}

}  // namespace wdn::ui
