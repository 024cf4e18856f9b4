#include "group_chat_relay.h"

#include "backend_paths.h"
#include "chat_relay.h"
#include "log.h"

#include <map>
#include <unordered_map>

namespace wdn::agent {

namespace {

const QString kGroupsFile = QStringLiteral("groups.json");

std::string idText(const Json& id) { return id.is_null() ? std::string() : id.is_string() ? id.get<std::string>() : json::textForm(id); }

}  // namespace

GroupChatRelay::GroupChatRelay(RelayContext& ctx)
    : m_ctx(ctx),
      m_queue(
          ctx, QStringLiteral("gchat-"), QString::fromLatin1(paths::kGroupChat), kGroupChatPerMinute,
          QStringLiteral("tin nhắn nhóm"),
          [](const Json& request) -> Outgoing {
              const std::string groupId = relayText(request, "groupId");
              const auto text = messageText(request);
              if (groupId.empty() || (text && text->empty())) return {};
              if (!text) return Outgoing{std::nullopt, kTooLongStatus};
              return Outgoing{Json{{"groupId", groupId}, {"text", *text}}};
          },
          [this](const Json& request, const Json& answer) { applyGroupChat(relayText(request, "groupId"), answer); },
          [this](const QString& name, const Json& request, int status) {
              noteRefused(m_refused, name, noteText(request), status, m_ctx.nowIso(),
                          Json{{"groupId", relayText(request, "groupId")}});
          },
          [this] { writeGroups(); })
{
}

GroupChatRelay::Group* GroupChatRelay::find(const std::string& id)
{
    for (auto& g : m_groups)
        if (g.id == id) return &g;
    return nullptr;
}

std::vector<GroupChatRelay::Group> GroupChatRelay::parse(const Json& groups) const
{
    std::vector<Group> list;
    std::unordered_map<std::string, const Group*> before;
    for (const auto& old : m_groups) before[old.id] = &old;
    for (const auto& g : groups) {
        if (!g.is_object()) continue;
        Group group;
        group.id = idText(g.value("id", Json()));
        group.name = g.value("name", Json(""));
        const Json members = g.value("members", Json::array());
        group.members = members.is_array() ? members : Json::array();
        auto given = g.find("messages");
        if (given != g.end() && given->is_array()) {
            group.messages = messagesFrom(*given);
        } else if (auto old = before.find(group.id); old != before.end()) {
            group.messages = old->second->messages;
        }
        trimMessages(group.messages);
        list.push_back(std::move(group));
    }
    return list;
}

void GroupChatRelay::load()
{
    const auto old = readRelayFile(m_ctx, kGroupsFile);
    if (old && old->value("groups", Json()).is_array()) m_groups = parse((*old)["groups"]);
}

void GroupChatRelay::reload()
{
    std::map<std::string, std::set<int64_t>> held;
    for (const auto& g : m_groups) held[g.id] = messageIds(g.messages);
    fetchFromBackend(m_ctx, paths::kGroups, QStringLiteral("nhóm gia đình"), m_live.token(),
                     [this, held = std::move(held)](const Json& answer) {
                         const Json groups = answer.value("groups", Json());
                         if (!groups.is_array()) return;
                         std::vector<Group> next = parse(groups);
                         for (auto& g : next) {
                             const Group* now = find(g.id);
                             if (!now) continue;
                             const auto before = held.find(g.id);
                             keepArrivedMeanwhile(g.messages, now->messages, before != held.end() ? before->second : std::set<int64_t>{});
                             trimMessages(g.messages);
                         }
                         m_groups = std::move(next);
                         writeGroups();
                     });
}

void GroupChatRelay::setGroups(const Json& groups)
{
    if (!groups.is_array()) return;
    m_groups = parse(groups);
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
    if (!m_refused.empty()) doc["refused"] = Json(m_refused);
    QString why;
    if (!writeRelayFile(m_ctx, kGroupsFile, doc, &why)) logLine(QStringLiteral("Không ghi được groups.json: %1").arg(why));
}

}  // namespace wdn::agent
