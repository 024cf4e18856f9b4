// The agent's own passes over the inbox: the watch that hands new requests over between ticks,
// and each tick's reading of the parents' actions, the child's more-time requests and the
// location reports. Every post counts against its limit only once it reached the backend; what
// is over a limit waits for a later minute, and only a backlog no hand could write is cut,
// oldest first.
#include "agent.h"

#include "backend_paths.h"
#include "inbox.h"
#include "inbox_queue.h"
#include "inbox_sweep.h"
#include "log.h"
#include "relays.h"

#include <algorithm>
#include <cstdlib>

namespace wdn::agent {

namespace {

// The first n characters (code points) of text.
std::string firstChars(const std::string& text, qsizetype n)
{
    const QString s = QString::fromStdString(text);
    qsizetype i = 0;
    qsizetype chars = 0;
    while (i < s.size() && chars < n) {
        i += (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ? 2 : 1;
        ++chars;
    }
    return s.left(i).toStdString();
}

bool isReportOrRelayFile(const QString& name)
{
    return isReportFile(name) || name == QLatin1String("dial-request.json") ||
           name == QLatin1String("gcall-request.json") || name.startsWith(QLatin1String("chat-")) ||
           name.startsWith(QLatin1String("gchat-"));
}

bool byName(const FolderEntry* a, const FolderEntry* b) { return a->name < b->name; }

// Leaves the newest max of files sorted oldest first; the older ones are deleted (at most
// kCutsPerPass, for at most kCutBudgetMs on the agent's clock: the rest at the next pass).
void cutBacklog(std::vector<const FolderEntry*>& files, size_t max, const Clock& clock, PassLines& lines)
{
    if (files.size() <= max) return;
    const size_t over = files.size() - max;
    const int64_t startedMs = clock.nowMs();
    for (size_t i = 0; i < over && i < static_cast<size_t>(kCutsPerPass); ++i) {
        if (i % 64 == 0 && clock.nowMs() - startedMs >= kCutBudgetMs) break;
        if (removeName(files[i]->path)) lines.add(files[i]->name);
    }
    files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(over));
}

}  // namespace

// ---- the watch ------------------------------------------------------------------------------

void Agent::onInboxChanged()
{
    // A flood of new files must not turn into one listing per file, nor the agent's own
    // deletions into listings back to back: the gap grows with what a listing costs.
    if (m_inboxScan) return;
    const int64_t now = m_env.clock.nowMs();
    m_inboxChangedMs = now;
    const int64_t gap = std::max<int64_t>(kInboxScanGapMs, kInboxScanCostShare * m_lastInboxScanCostMs);
    const int64_t wait = m_lastInboxScanMs ? std::clamp<int64_t>(*m_lastInboxScanMs + gap - now, 0, gap) : 0;
    m_inboxScan = m_env.timers.start(wait, [this] {
        m_inboxScan = 0;
        scanInbox();
    });
}

void Agent::scanInbox()
{
    const int64_t startedMs = m_env.clock.nowMs();
    m_lastInboxScanMs = startedMs;
    // A new location file is sent without waiting for the next tick (within its limit).
    bool fresh = false;
    std::set<QString> present;
    const QStringList names = listNames(m_env.paths.inbox);
    for (const auto& name : names) {
        if (!name.startsWith(QLatin1String("location-")) || !name.endsWith(QLatin1String(".json"))) continue;
        present.insert(name);
        if (!m_seenLocations.count(name)) fresh = true;
    }
    m_seenLocations = std::move(present);
    if (fresh && m_locations.room(m_env.clock.nowMs()))
        m_loop->wake(std::max<int64_t>(0, kLocationWakeMs - (startedMs - m_inboxChangedMs)));
    m_relays->inboxChanged(names, m_inboxChangedMs);
    m_lastInboxScanCostMs = m_env.clock.nowMs() - startedMs;
}

// ---- the tick's pass ------------------------------------------------------------------------

void Agent::readInbox(std::vector<FolderEntry>& entries, const QDateTime& now)
{
    const int64_t nowMs = now.toMSecsSinceEpoch();

    // The parents' requests first; then the child's requests and the locations, oldest first.
    std::vector<const FolderEntry*> parents, requests, locations;
    for (const auto& e : entries) {
        const QString& name = e.name;
        if (!e.undecodable.isEmpty()) continue;
        if (name.startsWith(QLatin1String("location-")) && name.endsWith(QLatin1String(".json.tmp"))) {
            if (nowMs - e.modifiedMs > kLocationTmpMaxAgeMs) removeName(e.path);
            continue;
        }
        if (!name.endsWith(QLatin1String(".json")) || isReportOrRelayFile(name) || m_inFlight.count(e.path)) continue;
        if (name.startsWith(QLatin1String("auth-"))) parents.push_back(&e);
        else if (name.startsWith(QLatin1String("location-"))) locations.push_back(&e);
        else requests.push_back(&e);
    }
    std::sort(parents.begin(), parents.end(), byName);
    orderBacklog(requests.begin(), requests.end(), kMaxWaitingRequests, kCutsPerPass, byName);
    orderBacklog(locations.begin(), locations.end(), kMaxWaitingLocations, kCutsPerPass, byName);
    cutBacklog(requests, kMaxWaitingRequests, m_env.clock, m_cutRequests);
    cutBacklog(locations, kMaxWaitingLocations, m_env.clock, m_cutLocations);
    // The reads have their budget, timed on the agent's clock as all its time rules are.
    const int64_t startedMs = m_env.clock.nowMs();
    const auto overBudget = [&] { return m_env.clock.nowMs() - startedMs >= kInboxBudgetMs; };

    // The more-time requests of this pass, oldest first: each goes on its own.
    std::vector<std::pair<QString, Json>> asks;
    int reads = 0;
    for (auto* list : {&parents, &requests}) {
        for (const FolderEntry* e : *list) {
            // Bounded work per tick; what is left waits for the next one.
            if (reads >= kInboxReadsPerTick || overBudget()) break;
            ++reads;
            const auto request = readJsonObject(e->path);
            if (!request) {
                // It may still be being written; anything unreadable goes once it is older.
                const auto mtime = modifiedMsOf(*e);
                if (mtime && std::llabs(nowMs - *mtime) > kUnreadableRequestMs) removeName(e->path);
                continue;
            }
            const std::string type = requestText(*request, "type");
            if (type == "parent_auth") handleParentAuth(e->path, e->name.chopped(5), *request, now);
            else if (type == "more_time") asks.emplace_back(e->path, *request);
            else removeName(e->path);
        }
    }
    for (const auto& [path, request] : asks) {
        // Over the limit, or enough under way: the rest wait in the inbox, in their order.
        if (m_inFlight.size() >= kMaxInboxPosts || !m_moreTime.take(nowMs)) break;
        handleMoreTime(path, request, now);
    }
    for (const FolderEntry* e : locations) {
        if (reads >= kInboxReadsPerTick || overBudget() || m_inFlight.size() >= kMaxInboxPosts) break;
        ++reads;
        handleLocation(*e, now);
    }
    m_cutRequests.flush();
    m_cutLocations.flush();
}

void Agent::handleMoreTime(const QString& path, const Json& request, const QDateTime& now)
{
    TimeRequest tr;
    tr.minutes = std::clamp<int64_t>(requestInt(request, "minutes", 15), 5, 120);
    tr.message = firstChars(requestText(request, "message"), 300);
    tr.kind = requestText(request, "kind") == "internet" ? "internet" : "time";
    tr.status = "pending";
    tr.createdAt = now;
    m_inFlight.insert(path);
    const int64_t takenAtMs = now.toMSecsSinceEpoch();
    m_env.backend.call("POST", QString::fromLatin1(paths::kRequest), tr.toJson(), kCallTimeoutMs,
                       [this, alive = m_live.token(), path, takenAtMs](const BackendResult& r) {
                           if (alive.expired()) return;
                           m_inFlight.erase(path);
                           if (!reachedBackend(r)) m_moreTime.giveBack(takenAtMs);
                           if (r.ok()) {
                               removeName(path);
                               logLine(QStringLiteral("Đã gửi yêu cầu thêm thời gian"));
                           } else if (r.refused() && r.status != 408 && r.status != 429) {
                               // Refused as it is: posting it again would be refused for ever.
                               removeName(path);
                               logLine(QStringLiteral("Máy chủ từ chối yêu cầu thêm thời gian: %1").arg(r.error));
                           } else {
                               logLine(QStringLiteral("Chưa gửi được yêu cầu thêm thời gian, thử lại sau: %1").arg(r.error));
                           }
                       });
}

void Agent::handleLocation(const FolderEntry& entry, const QDateTime& now)
{
    const QString& path = entry.path;
    const auto file = readJsonObject(path);
    std::optional<Json> fixes;
    if (file && requestText(*file, "type") == "location") {
        auto it = file->find("fixes");
        if (it == file->end() || it->is_null()) {
            fixes = Json::array();
        } else if (it->is_array() && std::all_of(it->begin(), it->end(), [](const Json& f) { return f.is_object(); })) {
            fixes = *it;
        }
    }
    if (!fixes) {
        const auto mtime = modifiedMsOf(entry);
        if (mtime && std::llabs(now.toMSecsSinceEpoch() - *mtime) > kUnreadableLocationMs) removeName(path);
        return;
    }
    if (!m_state.policy.locationEnabled || fixes->empty()) {
        removeName(path);
        return;
    }
    // Over the limit it waits for a later minute.
    const int64_t takenAtMs = now.toMSecsSinceEpoch();
    if (!m_locations.take(takenAtMs)) return;
    m_inFlight.insert(path);
    m_env.backend.call("POST", QString::fromLatin1(paths::kLocation), Json{{"fixes", *fixes}}, kCallTimeoutMs,
                       [this, alive = m_live.token(), path, takenAtMs](const BackendResult& r) {
                           if (alive.expired()) return;
                           m_inFlight.erase(path);
                           if (!reachedBackend(r)) m_locations.giveBack(takenAtMs);
                           if (r.ok()) removeName(path);
                           else logLine(QStringLiteral("Chưa gửi được vị trí, thử lại sau: %1").arg(r.error));
                       });
}

}  // namespace wdn::agent
