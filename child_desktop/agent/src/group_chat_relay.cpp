#include "group_chat_relay.h"

#include "backend_paths.h"
#include "chat_relay.h"
#include "log.h"

namespace wdn::agent {

namespace {

const QString kGroupsFile = QStringLiteral("groups.json");

std::string idText(const Json& id) { return id.is_null() ? std::string() : id.is_string() ? id.get<std::string>() : json::textForm(id); }

std::vector<Json> messageList(const Json& messages)
{
    std::vector<Json> list;
    if (messages.is_array())
        for (const auto& m : messages)
            if (m.is_object()) insertMessage(list, m);
    return list;
}

}  // namespace

GroupChatRelay::GroupChatRelay(RelayContext& ctx)
    : m_ctx(ctx),
      m_queue(
          ctx, QStringLiteral("gchat-"), QString::fromLatin1(paths::kGroupChat),
          [](const Json& request) -> std::optional<Json> {
              const std::string groupId = requestText(request, "groupId");
              const std::string text = trimmedText(request, "text");
              if (groupId.empty() || text.empty()) return std::nullopt;
              return Json{{"groupId", groupId}, {"text", text}};
          },
          [this](const Json& request, const Json& answer) { applyGroupChat(requestText(request, "groupId"), answer); })
{
}

GroupChatRelay::Group* GroupChatRelay::find(const std::string& id)
{
    for (auto& g : m_groups)
        if (g.id == id) return &g;
    return nullptr;
}

void GroupChatRelay::load()
{
    const auto old = readRelayFile(m_ctx, kGroupsFile);
    if (!old) return;
    const Json groups = old->value("groups", Json());
    if (!groups.is_array()) return;
    m_groups.clear();
    for (const auto& g : groups) {
        if (!g.is_object()) continue;
        Group group;
        group.id = idText(g.value("id", Json()));
        group.name = g.value("name", Json(""));
        group.members = g.value("members", Json::array());
        group.messages = messageList(g.value("messages", Json()));
        trimMessages(group.messages);
        m_groups.push_back(std::move(group));
    }
}

void GroupChatRelay::reload()
{
    m_ctx.backend.call("GET", QString::fromLatin1(paths::kGroups), std::nullopt, kCallTimeoutMs,
                       [this, alive = m_live.token()](const BackendResult& r) {
                           if (alive.expired()) return;
                           if (!r.ok() || !r.body.is_object()) {
                               logLine(QStringLiteral("Không tải được nhóm gia đình: %1").arg(r.error));
                               return;
                           }
                           setGroups(r.body.value("groups", Json()));
                       });
}

void GroupChatRelay::setGroups(const Json& groups)
{
    if (!groups.is_array()) return;
    std::vector<Group> next;
    for (const auto& g : groups) {
        if (!g.is_object()) continue;
        Group group;
        group.id = idText(g.value("id", Json()));
        group.name = g.value("name", Json(""));
        const Json members = g.value("members", Json::array());
        group.members = members.is_array() ? members : Json::array();
        auto given = g.find("messages");
        if (given != g.end() && given->is_array()) group.messages = messageList(*given);
        else if (const Group* old = find(group.id)) group.messages = old->messages;
        next.push_back(std::move(group));
    }
    m_groups = std::move(next);
    writeGroups();
}

void GroupChatRelay::applyGroupChat(const Json& groupId, const Json& message)
{
    if (!message.is_object()) return;
    Group* g = find(idText(groupId));
    if (!g) {
        logLine(QStringLiteral("Tin nhắn cho nhóm không biết: %1").arg(QString::fromStdString(idText(groupId))));
        return;
    }
    if (insertMessage(g->messages, message)) writeGroups();
}

void GroupChatRelay::writeGroups()
{
    Json groups = Json::array();
    for (auto& g : m_groups) {
        trimMessages(g.messages);
        groups.push_back(Json{{"id", g.id}, {"name", g.name}, {"members", g.members}, {"messages", Json(g.messages)}});
    }
    Json doc{{"groups", groups}, {"me", m_ctx.deviceId}, {"updatedAt", m_ctx.freshStamp(m_lastStampMs)}};
    QString why;
    if (!writeRelayFile(m_ctx, kGroupsFile, doc, &why)) logLine(QStringLiteral("Không ghi được groups.json: %1").arg(why));
}

}  // namespace wdn::agent
