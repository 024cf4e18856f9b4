#include "agent.h"

#include "backend_paths.h"
#include "inbox.h"
#include "inbox_sweep.h"
#include "log.h"
#include "relays.h"
#include "reports.h"

#include "wdn/atomic_file.h"
#include "wdn/i18n.h"
#include "wdn/known_apps.h"
#include "wdn/web_categories.h"

#include <QFileSystemWatcher>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unistd.h>
#include <utility>

namespace wdn::agent {

namespace {

constexpr size_t kRecentCommands = 50;
constexpr int64_t kAliveEveryMs = 60'000;
constexpr int64_t kDiagEveryMs = 60'000;

Json optionalUtc(const std::optional<QDateTime>& t) { return t ? Json(formatUtcIso(*t)) : Json(); }

std::optional<QDateTime> readUtc(const Json& j, const char* key)
{
    try {
        return json::readTimestamp(j, key);
    } catch (const ReadError&) {
        return std::nullopt;
    }
}

std::optional<std::string> readOptText(const Json& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The key of the known or custom app a process or bundle path belongs to.
std::optional<std::string> appKeyOf(const std::string& path, const Policy& policy)
{
    // A bundle path names the folder itself; a process path runs through it.
    const std::string inside = path + "/";
    for (const auto* list : {&policy.apps.customApps, &knownApps()})
        for (const auto& a : *list)
            if (a.matchesMacProcess(inside)) return a.id();
    return std::nullopt;
}

}  // namespace

// ---- free functions -------------------------------------------------------------------------

bool installVerdict(const Policy& policy, const std::string& displayName, const std::optional<QDateTime>& createdAt)
{
    if (!createdAt || !createdAt->isValid()) return false;
    return policy.install.needsApproval(QString::fromStdString(displayName).toLower().toStdString(), createdAt->toUTC());
}

void collectDomains(UsageDay& usage, const std::set<std::string>& domains, const QDateTime& now, const Policy& policy)
{
    if (domains.empty()) return;
    const PolicyDomains named(policy);
    for (const auto& d : domains) {
        usage.addVisit(d, now, &named);
        usage.addBrowsed(d, &named);
    }
}

// ---- state ----------------------------------------------------------------------------------

Json AgentState::toJson() const
{
    return Json{{"policy", policy.toJson()},
                {"usageDay", usage.day},
                {"usage", usage.toJson()},
                {"pauseUntil", optionalUtc(pauseUntil)},
                {"pauseNotedEnd", optionalUtc(pauseNotedEnd)},
                {"lastCommandId", lastCommandId ? Json(*lastCommandId) : Json()},
                {"recentCommands", Json(std::vector<std::string>(recentCommands.begin(), recentCommands.end()))},
                {"locateAt", locateAt ? Json(*locateAt) : Json()},
                {"lastGap", lastGap ? lastGap->toJson() : Json()}};
}

AgentState AgentState::fromJson(const Json& j, const QDateTime& now)
{
    AgentState s;
    s.usage = UsageDay(dayKey(now));
    if (!j.is_object()) return s;
    try {
        s.policy = Policy::fromJson(j.value("policy", Json()));
    } catch (const ReadError& e) {
        logLine(QStringLiteral("Chính sách đã lưu không đọc được (%1), dùng mặc định").arg(QString::fromUtf8(e.what())));
    }
    try {
        const auto day = readOptText(j, "usageDay");
        if (day) s.usage = UsageDay::fromJson(*day, j.value("usage", Json()));
        // A day saved before its bounds: what the policy names stays, the rest while there is room.
        const PolicyDomains named(s.policy);
        s.usage.applyBounds(&named);
    } catch (const ReadError& e) {
        logLine(QStringLiteral("Số liệu sử dụng đã lưu không đọc được (%1)").arg(QString::fromUtf8(e.what())));
        s.usage = UsageDay(dayKey(now));
    }
    s.pauseUntil = readUtc(j, "pauseUntil");
    s.pauseNotedEnd = readUtc(j, "pauseNotedEnd");
    s.lastCommandId = readOptText(j, "lastCommandId");
    for (const auto& id : json::readStrings(j, "recentCommands")) s.recentCommands.push_back(id);
    s.locateAt = readOptText(j, "locateAt");
    if (auto g = j.find("lastGap"); g != j.end() && g->is_object()) {
        const auto from = readUtc(*g, "from");
        const auto to = readUtc(*g, "to");
        if (from && to) s.lastGap = AgentGap{*from, *to};
    }
    return s;
}

// ---- life cycle -----------------------------------------------------------------------------

Agent::Agent(AgentEnv env, QObject* parent)
    : QObject(parent),
      m_env(std::move(env)),
      m_status(m_env.paths.status(), m_env.paths.data + QStringLiteral("/status.reserve"))
{
    m_loop = std::make_unique<RunLoop>(m_env.clock, m_env.timers,
                                       [this](std::function<void()> done) { tick(std::move(done)); }, m_env.tickPauseMs);
    m_shots = std::make_unique<ScreenshotUploader>(m_env.clock, m_env.backend);
    m_lockGuard = std::make_unique<LockScreenGuard>(m_env.system, m_env.paths.inbox, m_env.clock, m_env.timers);
    m_relays = std::make_unique<Relays>(RelayContext{m_env.paths, m_env.origin, m_env.device.deviceId, m_env.clock,
                                                     m_env.timers, m_env.backend,
                                                     [this] { return m_env.system.consoleUid(); }, ::geteuid() == 0});
    const QDateTime now = m_env.clock.now();
    bool fromCopy = false;
    m_state = AgentState::fromJson(readKeptJson(m_env.paths.state(), &fromCopy).value_or(Json()), now);
    // A damaged file is replaced at the first save.
    if (!fromCopy) m_lastStateText = json::dump(m_state.toJson());
    // The time the agent last noted itself alive: a long silence since is a gap to report.
    QByteArray alive;
    if (readUntrusted(m_env.paths.data + QStringLiteral("/alive.txt"), 256, &alive, HardLinks::Allowed) == ReadStatus::Ok) {
        if (auto t = parseIso(alive.trimmed().toStdString()); t && now.toMSecsSinceEpoch() - t->toMSecsSinceEpoch() > kGapMinMs)
            m_state.lastGap = AgentGap{*t, now};
    }
    applyLanguage();
}

Agent::~Agent() { stop(); }

void Agent::start()
{
    if (!ensureSharedFolders(m_env.paths))
        logLine(QStringLiteral("Không tạo được thư mục chung %1").arg(m_env.paths.inbox));
    // Made while there is room, so that a lock still reaches the screen on a full volume.
    if (!m_status.keepReserve()) logLine(QStringLiteral("Không tạo được phần dự trữ cho status.json"));
    if (m_env.useDeviceSocket) {
        m_socket = std::make_unique<DeviceSocket>(m_env.origin, QString::fromStdString(m_env.device.token), m_env.timers);
        connect(m_socket.get(), &DeviceSocket::message, this, &Agent::onPush);
        connect(m_socket.get(), &DeviceSocket::connectedChanged, this, [this](bool up) {
            if (!up) return;
            // Parents, chat and groups may have changed meanwhile as well.
            m_relays->reload();
            // Whatever changed while the socket was down arrives with a sync.
            m_syncSoon = true;
            m_loop->wake(0);
        });
        m_socket->start();
    }
    if (m_env.watchInbox) {
        m_watcher = new QFileSystemWatcher(this);
        m_watcher->addPath(m_env.paths.inbox);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &Agent::onInboxChanged);
    }
    m_relays->start();
    m_stopped = false;
    logLine(QStringLiteral("Bắt đầu vòng lặp chính (thiết bị %1)").arg(QString::fromStdString(m_env.device.deviceId)));
    m_loop->start();
}

void Agent::stop()
{
    m_loop->stop();
    m_env.timers.cancel(m_inboxScan);
    m_inboxScan = 0;
    m_stopped = true;
    m_env.timers.cancel(m_inboxTurn);
    m_inboxTurn = 0;
    m_lockGuard->stop();
    if (m_socket) m_socket->stop();
    m_relays->stop();
    saveState();
}

bool Agent::paused() const { return m_state.pauseUntil.has_value(); }

// ---- tick -----------------------------------------------------------------------------------

void Agent::tick(std::function<void()> done)
{
    const QDateTime now = m_env.clock.now();
    const QString& inbox = m_env.paths.inbox;
    ensureSharedFolders(m_env.paths);
    rollDay(now);
    if (m_state.pauseUntil && *m_state.pauseUntil <= now) {
        logLine(QStringLiteral("Hết thời gian tạm dừng quản lý"));
        m_state.pauseUntil.reset();
        m_state.pauseNotedEnd.reset();
    }
    noteAlive(now);

    // What the UI reports.
    const auto foreground = foregroundExe(inbox, now);
    m_inUse = foreground.has_value();
    m_running.clear();
    for (const auto& path : openApps(inbox, now)) {
        const auto key = appKeyOf(path, m_state.policy);
        // The UI names a bundle with a final "/": the process is the last non-empty piece.
        QString bundle = QString::fromStdString(path);
        while (bundle.endsWith(QLatin1Char('/'))) bundle.chop(1);
        const std::string process = bundle.section(QLatin1Char('/'), -1).toStdString();
        m_running.push_back(RunningApp{key.value_or(process), key ? appDisplayName(*key) : prettyProcessName(process),
                                       process});
    }
    m_warnings = macPermWarningsIn(inbox, now);
    collectDomains(m_state.usage, macWebDomains(inbox, now), now, m_state.policy);
    if (!m_lastDiagMs || now.toMSecsSinceEpoch() - *m_lastDiagMs >= kDiagEveryMs) {
        m_lastDiagMs = now.toMSecsSinceEpoch();
        const auto diag = readJsonObject(inbox + QStringLiteral("/mac_tabs_diag.json"));
        const auto line = diag ? macTabsDiagLine(*diag) : std::nullopt;
        if (line && line != m_lastDiag) {
            m_lastDiag = line;
            logLine(QStringLiteral("mac-tabs ") + QString::fromStdString(*line));
        }
    }
    accountUsage(now, foreground);

    writePublicStatus(now);
    m_lockGuard->tick(m_verdict.locked());

    // The inbox work follows in turns of its own: a push or a stop that comes meanwhile waits
    // for one bounded step, never for the whole of a flooded inbox. One listing serves them all:
    // the sweep, the relays' requests, the other requests and the screenshots.
    auto entries = std::make_shared<std::vector<FolderEntry>>();
    inTurns({[inbox, entries] {
                 // Requests are looked at by their readers: a flood of them costs a listing of names.
                 *entries = listFolder(inbox, [](const QString& name) {
                     return !name.endsWith(QLatin1String(".json")) || isReportFile(name);
                 });
             },
             [this, inbox, entries, now] {
                 sweepInbox(inbox, *entries, now.toMSecsSinceEpoch(), kInboxSweepsPerTick, kInboxBudgetMs, m_env.clock);
             },
             [this, entries] {
                 QStringList names;
                 names.reserve(static_cast<qsizetype>(entries->size()));
                 for (const auto& e : *entries)
                     if (e.undecodable.isEmpty()) names.push_back(e.name);
                 m_relays->tick(names);
             },
             [this, entries, now] {
                 // Backend calls run on their own: no network wait may delay the next evaluation and status.
                 readInbox(*entries, now);
                 m_shots->tick(*entries, m_state.policy.screenshots.enabled && !paused(), [] {});
                 if (m_syncSoon || !m_lastSyncMs || now.toMSecsSinceEpoch() - *m_lastSyncMs >= kSyncEveryMs) sync(now);
                 writePublicStatus(now);  // written only when a request changed it
                 saveState();
             }},
            std::move(done));
}

void Agent::inTurns(std::deque<std::function<void()>> steps, std::function<void()> done)
{
    if (m_stopped) return;
    if (steps.empty()) return done();
    m_inboxTurn = m_env.timers.start(0, [this, steps = std::move(steps), done = std::move(done)]() mutable {
        m_inboxTurn = 0;
        steps.front()();
        steps.pop_front();
        inTurns(std::move(steps), std::move(done));
    });
}

void Agent::rollDay(const QDateTime& now)
{
    const std::string today = dayKey(now);
    if (m_state.usage.day == today) return;
    m_state.usage = UsageDay(today);
    m_creditMs = 0;
}

void Agent::noteAlive(const QDateTime& now)
{
    const int64_t ms = now.toMSecsSinceEpoch();
    if (m_lastTickMs && ms - *m_lastTickMs > kGapMinMs)
        m_state.lastGap = AgentGap{QDateTime::fromMSecsSinceEpoch(*m_lastTickMs), now};
    if (m_lastAliveMs && ms - *m_lastAliveMs < kAliveEveryMs) return;
    m_lastAliveMs = ms;
    AtomicWriteOptions o;
    o.mode = 0600;
    writeFileAtomic(m_env.paths.data + QStringLiteral("/alive.txt"), QByteArray::fromStdString(formatUtcIso(now)), o);
}

void Agent::accountUsage(const QDateTime& now, const std::optional<std::string>& foreground)
{
    const int64_t ms = now.toMSecsSinceEpoch();
    const int64_t elapsed = m_lastTickMs ? ms - *m_lastTickMs : 0;
    m_lastTickMs = ms;
    // Time counts while the child's session is in use; a clock jump or a sleep does not.
    if (!foreground || elapsed <= 0 || elapsed > kGapMinMs) return;
    m_creditMs += elapsed;
    const auto app = appKeyOf(*foreground, m_state.policy);
    const int hour = now.time().hour();
    UsageDay& u = m_state.usage;
    while (m_creditMs >= 60'000) {
        m_creditMs -= 60'000;
        ++u.totalMin;
        ++u.hourMin[static_cast<size_t>(hour)];
        if (app) {
            ++u.apps[*app];
            ++u.appHours[*app][hour];
        }
    }
}

Evaluation Agent::currentVerdict(const QDateTime& now) const
{
    Evaluation v = evaluate(m_state.policy, now, m_state.usage);
    return paused() ? v.relaxed() : v;
}

void Agent::writePublicStatus(const QDateTime& now)
{
    const bool wasLocked = m_haveVerdict && m_verdict.locked();
    m_verdict = currentVerdict(now);
    if (m_haveVerdict && wasLocked != m_verdict.locked())
        logLine(m_verdict.locked() ? QStringLiteral("Khoá máy: %1").arg(QString::fromStdString(m_verdict.describe()))
                                   : QStringLiteral("Mở khoá máy"));
    m_haveVerdict = true;
    const StatusInputs in{m_state.policy, m_verdict, m_state.usage, now,
                          paused() ? m_state.pauseUntil : std::nullopt, m_state.locateAt};
    m_status.write(buildStatusDocument(in), now);
}

void Agent::saveState()
{
    const Json j = m_state.toJson();
    std::string text = json::dump(j);
    if (text == m_lastStateText) return;
    QString err;
    if (!writeKeptJson(m_env.paths.state(), j, &err)) {
        logLine(QStringLiteral("Không ghi được state.json: %1").arg(err));
        return;
    }
    m_lastStateText = std::move(text);
}

void Agent::applyLanguage()
{
    setCoreLanguage(resolveChildLanguage(m_env.platformLocale, m_env.installerLanguage,
                                         m_state.policy.language.value_or(std::string())));
}

std::string Agent::verifyParentPassword(const std::string& password)
{
    if (!m_state.policy.pcPassword) return "a.noPw";
    const int64_t now = m_env.clock.nowMs();
    if (m_lockoutUntilMs && now < *m_lockoutUntilMs) return "a.tooMany";
    bool ok = false;
    if (m_state.policy.pcPassword->iterations > PasswordHash::kMaxIterations)
        logLine(QStringLiteral("Mật khẩu phụ huynh có số vòng băm %1 vượt giới hạn, coi như sai")
                    .arg(m_state.policy.pcPassword->iterations));
    try {
        ok = m_state.policy.pcPassword->verify(password);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Không kiểm tra được mật khẩu: %1").arg(QString::fromUtf8(e.what())));
    }
    if (ok) {
        m_wrongPasswords = 0;
        return {};
    }
    if (++m_wrongPasswords >= kWrongPasswordsBeforeLockout) {
        m_wrongPasswords = 0;
        m_lockoutUntilMs = now + kPasswordLockoutMs;
        logLine(QStringLiteral("Nhập sai mật khẩu quá nhiều lần, khoá thử trong 5 phút"));
        return "a.tooMany";
    }
    return "a.wrongPw";
}

void Agent::handleParentAuth(const QString& path, const QString& name, const Json& request, const QDateTime& now)
{
    std::string action = requestText(request, "action");
    if (action.empty() && !request.contains("action")) action = "verify";
    else if (!request.value("action", Json()).is_string()) action = "verify";
    Json answer;
    if (action != "resume") {
        const std::string refusal = verifyParentPassword(requestText(request, "password"));
        if (!refusal.empty()) answer = Json{{"ok", false}, {"message", ct(refusal)}};
    }
    if (answer.is_null()) {
        std::string message;
        if (action == "pause") {
            const int64_t asked = requestInt(request, "minutes", 15);
            const int64_t minutes = pauseMinutesFor(asked, now);
            m_state.pauseUntil = now.addSecs(minutes * 60);
            m_state.pauseNotedEnd = m_state.policy.pauseEnd;
            message = asked == -1 ? ct("c.pause") + ": " + ct("c.untilTonight") + "."
                                  : ct("a.pausedFor", {{"time", formatMinutes(minutes)}});
            logLine(QStringLiteral("Phụ huynh tạm dừng quản lý %1 phút").arg(minutes));
        } else if (action == "resume") {
            m_state.pauseUntil.reset();
            m_state.pauseNotedEnd.reset();
            message = ct("a.resumed");
            logLine(QStringLiteral("Quản lý được bật lại"));
        } else {
            message = ct("a.pwOk");
        }
        answer = Json{{"ok", true}, {"message", message}};
    }
    AtomicWriteOptions o;
    o.mode = 0644;
    QString err;
    if (!writeFileAtomic(m_env.paths.shared + QLatin1Char('/') + name + QStringLiteral(".result"),
                         QByteArray::fromStdString(json::dump(answer)), o, &err))
        logLine(QStringLiteral("Không ghi được câu trả lời: %1").arg(err));
    removeName(path);
    saveState();
}

// ---- backend --------------------------------------------------------------------------------

void Agent::sync(const QDateTime& now)
{
    if (m_syncBusy) return;
    m_syncBusy = true;
    m_syncSoon = false;
    m_lastSyncMs = now.toMSecsSinceEpoch();
    m_env.backend.call("GET", QString::fromLatin1(paths::kPolicy), std::nullopt, kCallTimeoutMs,
                       [this, alive = m_live.token(), pushesBefore = m_updatePushes](const BackendResult& r) {
                           if (alive.expired()) return;
                           if (r.ok() && r.body.is_object()) {
                               Json update = r.body;
                               if (m_updatePushes != pushesBefore) {
                                   // A push arrived while this answer was on its way and may be
                                   // newer (a parent's lock): the answer must not undo it. Fetch
                                   // again; the commands it carries are delivered once, so they run.
                                   update.erase("policy");
                                   update.erase("locateAt");
                                   m_syncSoon = true;
                               }
                               applyUpdate(update);
                           }
                           else if (!r.ok()) logLine(QStringLiteral("Không lấy được chính sách: %1").arg(r.error));
                           const Json report = buildStatusReport(m_env.clock.now()).toJson();
                           m_env.backend.call("POST", QString::fromLatin1(paths::kStatus), report, kCallTimeoutMs,
                                              [this, alive](const BackendResult& s) {
                                                  if (alive.expired()) return;
                                                  m_syncBusy = false;
                                                  if (!s.ok())
                                                      logLine(QStringLiteral("Không gửi được báo cáo trạng thái: %1")
                                                                  .arg(s.error));
                                              });
                       });
}

DeviceStatus Agent::buildStatusReport(const QDateTime& now) const
{
    const Evaluation& v = m_verdict;
    DeviceStatus s;
    s.lastSeen = now;
    s.locked = v.locked();
    if (v.reason) s.lockReason = std::string(lockReasonName(*v.reason));
    s.remainingMin = v.remainingMin;
    s.lastCommandId = m_state.lastCommandId;
    if (paused()) s.pausedUntil = m_state.pauseUntil;
    s.todayMin = m_state.usage.totalMin;
    std::vector<std::pair<std::string, int64_t>> apps(m_state.usage.apps.begin(), m_state.usage.apps.end());
    std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (size_t i = 0; i < apps.size() && i < 8; ++i) s.todayTopApps.set(apps[i].first, apps[i].second);
    s.runningApps = m_running;
    s.warnings = m_warnings;
    s.inUse = m_inUse;
    s.agentGap = m_state.lastGap;
    s.osVersion = m_env.system.osVersion().toStdString();
    return s;
}

void Agent::onPush(const Json& message)
{
    if (m_relays->handlePush(message)) return;
    const std::string type = requestText(message, "type");
    if (type == "update") {
        ++m_updatePushes;
        applyUpdate(message);
    } else if (type == "command") {
        auto it = message.find("command");
        if (it != message.end()) runCommand(*it);
    }
}

void Agent::applyUpdate(const Json& update)
{
    const QDateTime now = m_env.clock.now();
    if (auto it = update.find("policy"); it != update.end()) {
        try {
            Policy next = Policy::fromJson(*it);
            if (paused() && next.pauseEnd != m_state.pauseNotedEnd) {
                // The parents ended the pause from their app.
                m_state.pauseUntil.reset();
                m_state.pauseNotedEnd.reset();
                logLine(QStringLiteral("Phụ huynh đã bật lại quản lý từ ứng dụng"));
                m_state.policy = std::move(next);
                applyLanguage();
                m_env.system.notify(qct("a.resumedByParent"));
            } else {
                m_state.policy = std::move(next);
                applyLanguage();
            }
        } catch (const ReadError& e) {
            logLine(QStringLiteral("Bỏ qua chính sách không hợp lệ: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    if (auto it = update.find("locateAt"); it != update.end()) {
        if (it->is_string()) m_state.locateAt = it->get<std::string>();
        else if (it->is_null()) m_state.locateAt.reset();
    }
    if (auto key = readOptText(update, "uninstallKey")) {
        const QString path = m_env.paths.data + QStringLiteral("/uninstall.key");
        QByteArray old;
        if (readUntrusted(path, 64 * 1024, &old, HardLinks::Allowed) != ReadStatus::Ok || old.toStdString() != *key) {
            AtomicWriteOptions o;
            o.mode = 0600;
            if (!writeFileAtomic(path, QByteArray::fromStdString(*key), o))
                logLine(QStringLiteral("Không ghi được uninstall.key"));
        }
    }
    if (auto it = update.find("commands"); it != update.end() && it->is_array())
        for (const auto& c : *it) runCommand(c);
    saveState();
    writePublicStatus(now);
}

void Agent::runCommand(const Json& command)
{
    DeviceCommand cmd;
    try {
        cmd = DeviceCommand::fromJson(command);
    } catch (const ReadError& e) {
        logLine(QStringLiteral("Bỏ qua lệnh không hợp lệ: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    if (!cmd.id.empty()) {
        if (std::find(m_state.recentCommands.begin(), m_state.recentCommands.end(), cmd.id) != m_state.recentCommands.end())
            return;
        m_state.recentCommands.push_back(cmd.id);
        while (m_state.recentCommands.size() > kRecentCommands) m_state.recentCommands.pop_front();
        m_state.lastCommandId = cmd.id;
    }
    if (!cmd.type) {
        logLine(QStringLiteral("Bỏ qua lệnh có loại không rõ (%1)").arg(QString::fromStdString(cmd.id)));
        saveState();
        return;
    }
    logLine(QStringLiteral("Thực hiện lệnh %1 (%2)")
                .arg(QString::fromUtf8(deviceCommandTypeName(*cmd.type).data(),
                                       static_cast<qsizetype>(deviceCommandTypeName(*cmd.type).size())),
                     QString::fromStdString(cmd.id)));
    switch (*cmd.type) {
    case DeviceCommandType::shutdown: m_env.system.shutdown(qct("a.shutdown")); break;
    case DeviceCommandType::restart: m_env.system.restart(qct("a.restart")); break;
    case DeviceCommandType::signOut: m_env.system.signOut(); break;
    case DeviceCommandType::closeApp:
        if (cmd.target && !cmd.target->empty()) {
            // An app key closes every bundle of that app; any other text names the app itself.
            if (const KnownApp* app = findApp(*cmd.target, m_state.policy.apps.customApps); app && !app->macApps().empty()) {
                for (const auto& bundle : app->macApps()) {
                    QString name = QString::fromStdString(bundle);
                    if (name.endsWith(QLatin1String(".app"))) name.chop(4);
                    m_env.system.closeApp(name);
                }
            } else {
                m_env.system.closeApp(QString::fromStdString(*cmd.target));
            }
        }
        break;
    case DeviceCommandType::powerOn: break;
    }
    saveState();
}

}  // namespace wdn::agent
