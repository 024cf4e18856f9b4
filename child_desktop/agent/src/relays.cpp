#include "relays.h"

#include "backend_paths.h"
#include "inbox.h"
#include "log.h"

#include <algorithm>
#include <utility>


namespace wdn::agent {

bool isRelayRequest(const QString& name)
{
    if (name == QLatin1String("dial-request.json") || name == QLatin1String("gcall-request.json")) return true;
    return name.endsWith(QLatin1String(".json")) &&
           (name.startsWith(QLatin1String("chat-")) || name.startsWith(QLatin1String("gchat-")));
}

Relays::Relays(RelayContext ctx, QObject* parent) : QObject(parent), m_ctx(std::move(ctx))
{
    m_dial = std::make_unique<DialRelay>(m_ctx);
    m_offers = std::make_unique<SessionOffers>(m_ctx, *m_dial);
    m_chat = std::make_unique<ChatRelay>(m_ctx);
    m_groups = std::make_unique<GroupChatRelay>(m_ctx);
    m_gcall = std::make_unique<GroupCallRelay>(m_ctx);
}

Relays::~Relays() { stop(); }

void Relays::start()
{
    if (m_running) return;
    m_running = true;
    m_dial->load();
    m_chat->load();
    m_groups->load();
    // Requests left from before the start.
    inboxChanged();
}

void Relays::stop()
{
    m_running = false;
    m_ctx.timers.cancel(m_handover);
    m_handover = 0;
}

void Relays::tick(const QStringList& inboxNames)
{
    if (!m_running) return;
    followConsoleUser();
    runRequests(inboxNames);
}

const QStringList& relayFileNames()
{
    static const QStringList names = offerFiles() + QStringList{QStringLiteral("dial.json"), QStringLiteral("chat.json"),
                                                                QStringLiteral("groups.json"), QStringLiteral("gcall.json")};
    return names;
}

void Relays::followConsoleUser()
{
    // Only root can hand a file to another user.
    if (!m_ctx.runsAsRoot) return;
    // Asked afresh on every tick, so a login or a user switch is followed within one.
    m_ctx.lastConsoleAskMs = -1;
    const auto uid = m_ctx.cachedConsoleUid();
    if (m_handedTo && *m_handedTo == uid) return;
    // What was written for the last user (or for nobody) now belongs to this one alone.
    if (!handRelayFiles(m_ctx, relayFileNames(), uid)) return;  // tried again at the next tick
    if (m_handedTo)
        logLine(uid ? QStringLiteral("Người dùng trước màn hình đổi thành %1, trao lại các tệp chuyển tiếp").arg(*uid)
                    : QStringLiteral("Không còn ai đăng nhập, thu lại các tệp chuyển tiếp"));
    m_handedTo = uid;
}

void Relays::inboxChanged()
{
    if (!m_running) return;
    inboxChanged(listNames(m_ctx.paths.inbox));
}

void Relays::inboxChanged(const QStringList& inboxNames, std::optional<int64_t> seenAtMs)
{
    if (!m_running) return;
    if (m_handover) {
        // One hand-over at a time; it takes the newest listing.
        m_handoverNames = inboxNames;
        return;
    }
    // The app rewrites its reports every few seconds: only a request is worth a run.
    if (std::none_of(inboxNames.begin(), inboxNames.end(), isRelayRequest)) return;
    m_handoverNames = inboxNames;
    const int64_t since = seenAtMs ? m_ctx.clock.nowMs() - *seenAtMs : 0;
    m_handover = m_ctx.timers.start(std::clamp<int64_t>(kInboxHandoverMs - since, 0, kInboxHandoverMs), [this] {
        m_handover = 0;
        // The names listed when the change was seen: the hand-over lists nothing again.
        runRequests(std::exchange(m_handoverNames, {}));
    });
}

void Relays::runRequests(const QStringList& inboxNames)
{
    m_dial->handleDialRequest();
    m_chat->sendChatInbox(inboxNames);
    m_groups->sendGroupInbox(inboxNames);
    m_gcall->handleGcallRequest();
}

void Relays::reload()
{
    fetchFromBackend(m_ctx, paths::kParents, QStringLiteral("danh sách bố mẹ"), m_live.token(),
                     [this](const Json& answer) { m_dial->setParents(answer.value("parents", Json())); });
    m_chat->reload();
    m_groups->reload();
}

bool Relays::handlePush(const Json& message)
{
    if (!message.is_object()) return false;
    const Json type = message.value("type", Json());
    if (type == "session") {
        Json push = message;
        push["url"] = socketUrl(m_ctx.origin, QString::fromLatin1(paths::kSessionRelay)).toString().toStdString();
        QString why;
        if (!m_offers->applyRemote(push, &why)) logLine(QStringLiteral("Không ghi được lời mời phiên: %1").arg(why));
    } else if (type == "dial") {
        m_dial->applyDial(message);
    } else if (type == "parents") {
        m_dial->setParents(message.value("parents", Json()));
    } else if (type == "chat") {
        m_chat->applyChat(message.value("message", Json()));
    } else if (type == "groups") {
        m_groups->setGroups(message.value("groups", Json()));
    } else if (type == "groupChat") {
        m_groups->applyGroupChat(message.value("groupId", Json()), message.value("message", Json()));
    } else if (type == "gcall") {
        m_gcall->applyGcall(message);
    } else {
        return false;
    }
    return true;
}

}  // namespace wdn::agent
