#include "inbox_queue.h"

#include "inbox.h"
#include "log.h"

#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace wdn::agent {

bool dropUndecodable(const RelayContext& ctx, const QString& path)
{
    const auto mtime = modifiedMs(path);
    const int64_t nowMs = ctx.clock.nowMs();
    if (mtime && *mtime > nowMs) {
        // Dated ahead: it ages from now on, or it would stay young for ever.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {nowMs / 1000, (nowMs % 1000) * 1'000'000}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
        return false;
    }
    if (!mtime || nowMs - *mtime <= kUndecodableRequestMs) return false;
    return removeName(path);
}

InboxQueue::InboxQueue(RelayContext& ctx, QString prefix, QString backendPath, int perMinute, QString what,
                       Build build, Sent sent, Refused refused, Flush flush)
    : m_ctx(ctx),
      m_prefix(std::move(prefix)),
      m_path(std::move(backendPath)),
      m_build(std::move(build)),
      m_sent(std::move(sent)),
      m_refused(std::move(refused)),
      m_flush(std::move(flush)),
      m_limit(perMinute, what),
      m_undecodable(QStringLiteral("Xoá %1 không đọc được").arg(what)),
      m_cut(QStringLiteral("Quá nhiều %1 đang chờ, bỏ những cái cũ nhất").arg(what)),
      m_run([this](std::function<void()> done) { pass(std::move(done)); })
{
}

void InboxQueue::run(const QStringList& inboxNames)
{
    m_given = inboxNames;
    m_run.run();
}

void InboxQueue::pass(std::function<void()> done)
{
    const QStringList all = m_given ? std::move(*m_given) : listNames(m_ctx.paths.inbox);
    m_given.reset();
    auto names = std::make_shared<QStringList>();
    for (const auto& n : all)
        if (n.startsWith(m_prefix) && n.endsWith(QLatin1String(".json"))) names->push_back(n);
    orderBacklog(names->begin(), names->end(), kMaxWaitingMessages, kCutsPerPass, std::less<QString>());
    cut(*names);
    next(std::move(names), std::move(done));
}

void InboxQueue::cut(QStringList& names)
{
    const qsizetype over = names.size() - kMaxWaitingMessages;
    if (over <= 0) return;
    const int64_t startedMs = m_ctx.clock.nowMs();
    for (qsizetype i = 0; i < over && i < kCutsPerPass; ++i) {
        if (i % 64 == 0 && m_ctx.clock.nowMs() - startedMs >= kCutBudgetMs) break;  // the rest at the next pass
        const QString path = m_ctx.inboxFile(names[i]);
        // The UI names at most the last refusals: only those are read.
        if (m_refused && over - i <= static_cast<qsizetype>(kMaxRefused)) {
            if (const auto request = readJsonObject(path)) {
                refuse(names[i], path, *request, kTooManyStatus);
                m_cut.add(names[i]);
                continue;
            }
        }
        if (removeName(path)) m_cut.add(names[i]);
    }
    names.erase(names.begin(), names.begin() + over);
}

void InboxQueue::refuse(const QString& name, const QString& path, const Json& request, int status)
{
    removeName(path);
    if (!m_refused) return;
    m_refused(name, request, status);
    m_noted = true;
}

void InboxQueue::finish(const std::function<void()>& done)
{
    m_undecodable.flush();
    m_cut.flush();
    if (m_noted && m_flush) m_flush();
    m_noted = false;
    done();
}

void InboxQueue::next(std::shared_ptr<QStringList> names, std::function<void()> done)
{
    const int64_t startedMs = m_ctx.clock.nowMs();
    while (!names->isEmpty()) {
        if (m_ctx.clock.nowMs() - startedMs >= kInboxTurnMs) {
            // A long run of refusals yields to the rest of the agent.
            m_ctx.timers.start(0, [this, alive = m_live.token(), names, done = std::move(done)]() mutable {
                if (!alive.expired()) next(std::move(names), std::move(done));
            });
            return;
        }
        const QString name = names->takeFirst();
        const QString path = m_ctx.inboxFile(name);
        ReadStatus status = ReadStatus::Ok;
        const auto request = readJsonObject(path, &status);
        if (!request) {
            if (status != ReadStatus::Missing && dropUndecodable(m_ctx, path)) m_undecodable.add(name);
            continue;
        }
        const Outgoing out = m_build(*request);
        if (out.refusal) {
            refuse(name, path, *request, out.refusal);
            continue;
        }
        if (!out.body) {
            removeName(path);
            continue;
        }
        const int64_t takenAtMs = m_ctx.clock.nowMs();
        if (!m_limit.take(takenAtMs)) break;  // it waits for a later minute, and what follows behind it
        m_ctx.backend.call("POST", m_path, *out.body, kCallTimeoutMs,
                           [this, alive = m_live.token(), names, name, path, takenAtMs, request = *request,
                            done = std::move(done)](const BackendResult& r) mutable {
                               if (alive.expired()) return;
                               if (r.ok()) {
                                   m_sent(request, r.body);
                                   removeName(path);
                               } else if (droppedByBackend(r)) {
                                   logLine(QStringLiteral("Máy chủ từ chối tin nhắn (%1), bỏ %2").arg(r.error, name));
                                   refuse(name, path, request, r.status);
                               } else {
                                   // Kept, and nothing after it goes first; the attempt costs no place.
                                   m_limit.giveBack(takenAtMs);
                                   logLine(QStringLiteral("Chưa gửi được tin nhắn (%1), thử lại sau").arg(r.error));
                                   finish(done);
                                   return;
                               }
                               next(std::move(names), std::move(done));
                           });
        return;
    }
    finish(done);
}

}  // namespace wdn::agent
