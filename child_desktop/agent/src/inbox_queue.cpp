#include "inbox_queue.h"

#include "inbox.h"
#include "log.h"

#include <algorithm>

namespace wdn::agent {

bool dropUndecodable(const RelayContext& ctx, const QString& path)
{
    const auto mtime = modifiedMs(path);
    if (!mtime || ctx.clock.nowMs() - *mtime <= kUndecodableRequestMs) return false;
    logLine(QStringLiteral("Xoá yêu cầu không đọc được: %1").arg(path));
    return removeName(path);
}

InboxQueue::InboxQueue(RelayContext& ctx, QString prefix, QString backendPath, int perMinute, QString what,
                       Build build, Sent sent, Refused refused)
    : m_ctx(ctx),
      m_prefix(std::move(prefix)),
      m_path(std::move(backendPath)),
      m_build(std::move(build)),
      m_sent(std::move(sent)),
      m_refused(std::move(refused)),
      m_limit(perMinute, std::move(what)),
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
    std::sort(names->begin(), names->end());
    next(std::move(names), std::move(done));
}

void InboxQueue::refuse(const QString& name, const QString& path, const Json& request, int status)
{
    removeName(path);
    if (m_refused) m_refused(name, request, status);
}

void InboxQueue::next(std::shared_ptr<QStringList> names, std::function<void()> done)
{
    while (!names->isEmpty()) {
        const QString name = names->takeFirst();
        const QString path = m_ctx.inboxFile(name);
        ReadStatus status = ReadStatus::Ok;
        const auto request = readJsonObject(path, &status);
        if (!request) {
            if (status != ReadStatus::Missing) dropUndecodable(m_ctx, path);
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
        if (!m_limit.take(m_ctx.clock.nowMs())) {
            refuse(name, path, *request, 429);
            continue;
        }
        m_ctx.backend.call("POST", m_path, *out.body, kCallTimeoutMs,
                           [this, alive = m_live.token(), names, name, path, request = *request,
                            done = std::move(done)](const BackendResult& r) mutable {
                               if (alive.expired()) return;
                               if (r.ok()) {
                                   m_sent(request, r.body);
                                   removeName(path);
                               } else if (droppedByBackend(r)) {
                                   logLine(QStringLiteral("Máy chủ từ chối tin nhắn (%1), bỏ %2").arg(r.error, path));
                                   refuse(name, path, request, r.status);
                               } else {
                                   // Kept, and nothing after it goes first.
                                   logLine(QStringLiteral("Chưa gửi được tin nhắn (%1), thử lại sau").arg(r.error));
                                   done();
                                   return;
                               }
                               next(std::move(names), std::move(done));
                           });
        return;
    }
    done();
}

}  // namespace wdn::agent
