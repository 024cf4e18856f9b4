#include "dial_relay.h"

#include "backend_paths.h"
#include "inbox.h"
#include "inbox_queue.h"
#include "log.h"

namespace wdn::agent {

namespace {
const QString kRequestFile = QStringLiteral("dial-request.json");
const QString kStateFile = QStringLiteral("dial.json");
}  // namespace

DialRelay::DialRelay(RelayContext& ctx) : m_ctx(ctx), m_run([this](std::function<void()> done) { handle(std::move(done)); })
{
}

void DialRelay::load()
{
    const auto old = readRelayFile(m_ctx, kStateFile);
    if (!old) return;
    // Only the parents: a dial of before the restart is over.
    auto it = old->find("parents");
    if (it != old->end() && it->is_array()) m_state["parents"] = *it;
}

std::string DialRelay::dialState() const
{
    auto it = m_state.find("state");
    return it != m_state.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void DialRelay::writeDial(const Json& keys)
{
    for (auto it = keys.begin(); it != keys.end(); ++it) m_state[it.key()] = it.value();
    m_state["at"] = m_ctx.nowIso();
    QString why;
    if (!writeRelayFile(m_ctx, kStateFile, m_state, &why)) logLine(QStringLiteral("Không ghi được dial.json: %1").arg(why));
}

void DialRelay::applyDial(const Json& message)
{
    if (message.is_object() && message.value("op", Json()) == "end" && dialState() == "ringing")
        writeDial(Json{{"state", "declined"}});
}

void DialRelay::setParents(const Json& parents)
{
    if (parents.is_array()) writeDial(Json{{"parents", parents}});
}

void DialRelay::handle(std::function<void()> done)
{
    const QString path = m_ctx.inboxFile(kRequestFile);
    ReadStatus status = ReadStatus::Ok;
    const auto request = readJsonObject(path, &status);
    if (!request) {
        // Missing, or still being written: the next pass looks again; one left broken goes.
        if (status != ReadStatus::Missing && dropUndecodable(m_ctx, path))
            logLine(QStringLiteral("Xoá yêu cầu gọi không đọc được: %1").arg(kRequestFile));
        done();
        return;
    }
    removeName(path);
    const bool cancel = request->value("op", Json()) == "cancel";
    // A cancel of a ring always goes; rings, and cancels with nothing ringing, are limited. A
    // ring over the limit fails as a ring the backend refused would.
    const int64_t now = m_ctx.clock.nowMs();
    RateLimit* limit = cancel ? (dialState() == "ringing" ? nullptr : &m_cancels) : &m_rings;
    if (limit && !limit->take(now)) {
        if (!cancel) writeDial(Json{{"state", "failed"}});
        done();
        return;
    }
    Json body;
    Json to;
    if (cancel) {
        body = Json{{"op", "cancel"}};
    } else {
        to = request->value("to", Json());
        const bool video = request->value("video", Json()) != Json(false);
        body = Json{{"op", "ring"}, {"to", to.is_null() ? std::string() : json::textForm(to)}, {"video", video}};
    }
    m_ctx.backend.call("POST", QString::fromLatin1(paths::kDial), body, kCallTimeoutMs,
                       [this, alive = m_live.token(), cancel, body, to, limit, now, done = std::move(done)](const BackendResult& r) {
                           if (alive.expired()) return;
                           if (limit && !reachedBackend(r)) limit->giveBack(now);
                           if (!r.ok()) {
                               logLine(QStringLiteral("Không gửi được yêu cầu gọi: %1").arg(r.error));
                               writeDial(Json{{"state", cancel ? "idle" : "failed"}});
                           } else if (cancel) {
                               writeDial(Json{{"state", "idle"}, {"id", nullptr}});
                           } else {
                               const Json id = r.body.is_object() ? r.body.value("id", Json()) : Json();
                               writeDial(Json{{"state", "ringing"}, {"id", id}, {"to", to}, {"video", body["video"]}});
                           }
                           done();
                       });
}

}  // namespace wdn::agent
