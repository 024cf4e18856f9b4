#include "groups/group_call_watch.h"

#include "chat/chat_files.h"

#include <QPointer>

#include <algorithm>

namespace wdn::ui {

namespace {

std::optional<std::string> optText(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    return json::textForm(*it);
}

// Fresh: no readable "at", or under a minute old (a time ahead counts as fresh).
bool ringFresh(const Json& ring, const QDateTime& now)
{
    std::optional<QDateTime> at;
    try {
        at = json::readTimestamp(ring, "at");
    } catch (const ReadError&) {
    }
    if (!at) return true;
    return at->msecsTo(now) < GroupCallWatch::kRingFreshMs;
}

}  // namespace

GroupCallWatch::GroupCallWatch(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

GroupCallWatch::~GroupCallWatch()
{
    dispose();
    for (auto& [id, p] : m_requests)
        if (p.limit) m_deps.timers->cancel(p.limit);
}

void GroupCallWatch::start()
{
    if (m_watch || m_disposed) return;
    QPointer<GroupCallWatch> self(this);
    m_watch = std::make_unique<DirWatch>(
        m_deps.shared, std::set<QString>{QStringLiteral("gcall.json")},
        [self](std::function<void()> done) {
            if (self) self->read();
            done();
        },
        [self] { return self && !self->m_requests.empty(); }, kFastMs, kSlowMs, *m_deps.timers, m_deps.watches);
    m_watch->start();
}

void GroupCallWatch::dispose()
{
    if (m_disposed) return;
    m_disposed = true;
    if (m_watch) m_watch->dispose();
    // Requests still waiting get no answer from the file any more; their limits still fail them.
    onRing = nullptr;
}

std::optional<Json> GroupCallWatch::freshRing() const
{
    if (!m_ring || !ringFresh(*m_ring, m_deps.clock->now())) return std::nullopt;
    return m_ring;
}

void GroupCallWatch::read()
{
    if (m_disposed) return;
    const auto doc = readSharedObject(m_deps.shared + QStringLiteral("/gcall.json"));
    if (!doc) return;
    const auto at = optText(*doc, "at");
    if (at == m_at) return;
    m_at = at;
    apply(*doc);
}

void GroupCallWatch::apply(const Json& doc)
{
    if (m_disposed) return;
    if (const auto reqId = optText(doc, "reqId")) {
        auto ticket = doc.find("ticket");
        if (ticket != doc.end() && ticket->is_object()) {
            finish(QString::fromStdString(*reqId), *ticket, {});
        } else {
            const auto error = optText(doc, "error");
            finish(QString::fromStdString(*reqId), std::nullopt, QString::fromStdString(error.value_or("0")));
        }
        if (m_disposed) return;
    }
    std::optional<Json> ring;
    if (auto r = doc.find("ring"); r != doc.end() && r->is_object()) ring = *r;
    const bool fresh = ring && ringFresh(*ring, m_deps.clock->now());
    const bool isNew = fresh && (!m_ring || optText(*ring, "callId") != optText(*m_ring, "callId"));
    m_ring = fresh ? ring : std::nullopt;
    emit changed();
    if (isNew && onRing && !m_disposed) {
        auto hook = onRing;
        hook(*m_ring);
    }
}

void GroupCallWatch::finish(const QString& id, std::optional<Json> ticket, const QString& error)
{
    auto it = m_requests.find(id);
    if (it == m_requests.end()) return;
    Pending p = std::move(it->second);
    m_requests.erase(it);
    if (p.limit) m_deps.timers->cancel(p.limit);
    if (p.answer) p.answer(std::move(ticket), error);
}

void GroupCallWatch::request(const QString& op, const QString& groupId, const std::optional<QString>& callId,
                             bool video, Answer answer)
{
    if (m_disposed) return;
    const int64_t micros = std::max(m_deps.clock->nowUs(), m_lastMicros + 1);
    m_lastMicros = micros;
    const QString id = QString::number(micros);
    Json req{{"reqId", id.toStdString()}, {"op", op.toStdString()}, {"groupId", groupId.toStdString()}};
    if (callId) req["callId"] = callId->toStdString();
    req["video"] = video;
    if (!writeInboxRequest(m_deps.inbox, QString::fromLatin1(kGroupCallRequestFile), req)) {
        if (answer) answer(std::nullopt, QStringLiteral("0"));
        return;
    }
    Pending& p = m_requests[id];
    p.answer = std::move(answer);
    QPointer<GroupCallWatch> self(this);
    p.limit = m_deps.timers->start(kRequestLimitMs, [self, id] {
        if (!self) return;
        auto it = self->m_requests.find(id);
        if (it == self->m_requests.end()) return;
        it->second.limit = 0;
        self->finish(id, std::nullopt, QStringLiteral("0"));
    });
    // A reading now; while requests wait the watch reads every 2 s.
    if (m_watch) m_watch->run();
}

std::optional<QString> GroupCallWatch::callOf(const QString& groupId) const
{
    if (!m_ring) return std::nullopt;
    if (optText(*m_ring, "groupId") != groupId.toStdString()) return std::nullopt;
    const auto callId = optText(*m_ring, "callId");
    if (!callId) return std::nullopt;
    return QString::fromStdString(*callId);
}

}  // namespace wdn::ui
