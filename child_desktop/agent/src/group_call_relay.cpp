#include "group_call_relay.h"

#include "backend_paths.h"
#include "chat_relay.h"
#include "inbox.h"
#include "inbox_queue.h"
#include "log.h"

namespace wdn::agent {

namespace {
const QString kRequestFile = QStringLiteral("gcall-request.json");
const QString kStateFile = QStringLiteral("gcall.json");

Json valueOr(const Json& obj, const char* key, Json def = Json())
{
    auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? def : *it;
}
}  // namespace

GroupCallRelay::GroupCallRelay(RelayContext& ctx)
    : m_ctx(ctx), m_run([this](std::function<void()> done) { handle(std::move(done)); })
{
}

void GroupCallRelay::writeGcall(const Json& keys)
{
    for (auto it = keys.begin(); it != keys.end(); ++it) m_state[it.key()] = it.value();
    m_state["at"] = m_ctx.freshStamp(m_lastStampMs);
    QString why;
    if (!writeRelayFile(m_ctx, kStateFile, m_state, &why)) logLine(QStringLiteral("Không ghi được gcall.json: %1").arg(why));
}

Json GroupCallRelay::ringCallId() const
{
    auto it = m_state.find("ring");
    if (it == m_state.end() || !it->is_object()) return Json();
    return valueOr(*it, "callId");
}

void GroupCallRelay::applyGcall(const Json& push)
{
    if (!push.is_object()) return;
    const Json op = valueOr(push, "op");
    const Json callId = Json(relayText(push, "callId"));
    if (op == "ring") {
        if (ringCallId() == callId) return;
        Json ring{{"groupId", relayText(push, "groupId")},
                  {"group", valueOr(push, "group", Json(""))},
                  {"callId", callId},
                  {"video", valueOr(push, "video") != Json(false)},
                  {"by", valueOr(push, "by", Json(""))},
                  {"at", valueOr(push, "at", Json(m_ctx.nowIso()))}};
        writeGcall(Json{{"ring", ring}});
    } else if (op == "stop" || op == "end") {
        if (!ringCallId().is_null() && ringCallId() == callId) writeGcall(Json{{"ring", nullptr}});
    }
}

void GroupCallRelay::handle(std::function<void()> done)
{
    const QString path = m_ctx.inboxFile(kRequestFile);
    ReadStatus status = ReadStatus::Ok;
    const auto request = readJsonObject(path, &status);
    if (!request) {
        // Missing, or still being written: the next run looks again; one left broken goes.
        if (status != ReadStatus::Missing && dropUndecodable(m_ctx, path))
            logLine(QStringLiteral("Xoá yêu cầu gọi nhóm không đọc được: %1").arg(kRequestFile));
        done();
        return;
    }
    removeName(path);
    const Json op = valueOr(*request, "op");
    if (op != "start" && op != "join" && op != "decline") {
        done();
        return;
    }
    Json body{{"op", op}, {"groupId", relayText(*request, "groupId")}};
    if (op != "start") body["callId"] = relayText(*request, "callId");
    if (op == "start") body["video"] = valueOr(*request, "video") != Json(false);
    const Json reqId = valueOr(*request, "reqId");
    // Answering or declining the ringing call ends its ring.
    const bool endsRing = op != "start" && !ringCallId().is_null() && ringCallId() == body["callId"];
    // A decline always goes: the parents' ring must stop whatever came before.
    const bool limited = op != "decline";
    const int64_t takenAtMs = m_ctx.clock.nowMs();
    if (limited && !m_limit.take(takenAtMs)) {
        // Refused here as the backend refuses too many: the UI's request fails at once, and a
        // refused join ends the ring as the backend's refusal does.
        Json answer{{"reqId", reqId}, {"ticket", nullptr}, {"error", 429}};
        if (endsRing) answer["ring"] = nullptr;
        writeGcall(answer);
        done();
        return;
    }
    m_ctx.backend.call(
        "POST", QString::fromLatin1(paths::kGroupCall), body, kCallTimeoutMs,
        [this, alive = m_live.token(), op, reqId, endsRing, limited, takenAtMs, done = std::move(done)](const BackendResult& r) {
            if (alive.expired()) return;
            if (limited && !reachedBackend(r)) m_limit.giveBack(takenAtMs);
            Json answer{{"reqId", reqId}};
            if (r.ok()) {
                Json ticket;
                if (op != "decline") {
                    ticket = r.body.is_object() ? r.body : Json::object();
                    if (ticket.contains("token"))
                        ticket["url"] = socketUrl(m_ctx.origin, QString::fromLatin1(paths::kGroupCallRelay)).toString().toStdString();
                }
                answer["ticket"] = ticket;
                answer["error"] = nullptr;
            } else {
                logLine(QStringLiteral("Yêu cầu gọi nhóm thất bại: %1").arg(r.error));
                answer["ticket"] = nullptr;
                answer["error"] = r.kind == BackendResult::Kind::Http ? r.status : 0;
            }
            if (endsRing && (r.ok() || r.kind == BackendResult::Kind::Http)) answer["ring"] = nullptr;
            writeGcall(answer);
            done();
        });
}

}  // namespace wdn::agent
