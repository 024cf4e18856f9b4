#include "groups/group_chat_store.h"

#include "chat/chat_files.h"
#include "chat/pending_messages.h"

#include <QPointer>

#include <algorithm>

namespace wdn::ui {

namespace {

bool sameDevice(const Json& message, const std::optional<QString>& me)
{
    auto it = message.find("deviceId");
    return me && it != message.end() && !it->is_null() && QString::fromStdString(json::textForm(*it)) == *me;
}

}  // namespace

GroupChatStore::GroupChatStore(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

GroupChatStore::~GroupChatStore() { dispose(); }

void GroupChatStore::start()
{
    if (m_watch || m_disposed) return;
    QPointer<GroupChatStore> self(this);
    m_watch = std::make_unique<DirWatch>(
        m_deps.shared, std::set<QString>{QStringLiteral("groups.json")},
        [self](std::function<void()> done) {
            if (self) self->read();
            done();
        },
        [self] { return self && self->m_openGroup.has_value(); }, kFastMs, kSlowMs, *m_deps.timers, m_deps.watches);
    m_watch->start();
}

void GroupChatStore::dispose()
{
    if (m_disposed) return;
    m_disposed = true;
    if (m_watch) m_watch->dispose();
    onMessage = nullptr;
    calls.reset();
}

void GroupChatStore::read()
{
    if (m_disposed) return;
    const auto doc = readSharedObject(m_deps.shared + QStringLiteral("/groups.json"));
    if (!doc) return;
    try {
        std::optional<std::string> stamp = json::readOptText(*doc, "updatedAt");
        if (stamp == m_updatedAt) return;
        m_updatedAt = std::move(stamp);
        const auto me = json::readOptText(*doc, "me");
        m_me = me ? std::optional(QString::fromStdString(*me)) : std::nullopt;
        apply(json::readObjects(*doc, "groups"), refusedRequests(*doc));
    } catch (const ReadError&) {
    }
}

bool GroupChatStore::isMine(const Json& message) const
{
    auto from = message.find("from");
    if (from == message.end() || !from->is_string() || from->get_ref<const std::string&>() != "child") return false;
    if (sameDevice(message, m_me)) return true;
    auto by = message.find("by");
    return m_myName && !m_myName->isEmpty() && by != message.end() && by->is_string() &&
           QString::fromStdString(by->get<std::string>()) == *m_myName;
}

void GroupChatStore::apply(const std::vector<Json>& groupObjects, const std::vector<QString>& refused)
{
    // Learn the child's name from its messages from this device (the last one wins), then build
    // the groups; a value of the wrong kind leaves everything as it was.
    const std::optional<QString> oldName = m_myName;
    std::vector<ChildGroup> groups;
    const QDateTime now = m_deps.clock->now();
    try {
        for (const auto& g : groupObjects)
            for (const auto& m : json::readObjects(g, "messages")) {
                auto by = m.find("by");
                // An empty name says nothing: it would make every nameless sibling "mine".
                if (sameDevice(m, m_me) && by != m.end() && by->is_string() && !by->get_ref<const std::string&>().empty())
                    m_myName = QString::fromStdString(by->get<std::string>());
            }
        for (const auto& g : groupObjects) {
            ChildGroup group;
            group.id = textOf(g, "id");
            group.name = QString::fromStdString(json::readText(g, "name"));
            for (const auto& member : json::readStringsStrict(g, "members")) group.members << QString::fromStdString(member);
            for (const auto& m : json::readObjects(g, "messages")) {
                GroupMsg msg;
                msg.id = json::readInt(m, "id", 0);
                msg.fromChild = json::readText(m, "from") == "child";
                msg.mine = isMine(m);
                msg.by = QString::fromStdString(json::readText(m, "by"));
                msg.text = textOf(m, "text");
                msg.at = messageTime(m, now);
                group.messages.push_back(std::move(msg));
            }
            groups.push_back(std::move(group));
        }
    } catch (const ReadError&) {
        m_myName = oldName;
        throw;
    }
    m_groups = std::move(groups);

    for (auto& [id, list] : m_pending) markRefused(list, refused);

    for (const auto& group : m_groups) {
        auto pending = m_pending.find(group.id);
        if (pending != m_pending.end())
            confirmPending(pending->second, group.messages, [](const GroupMsg& m) { return m.mine; });
        int64_t highest = 0;
        for (const auto& m : group.messages) highest = std::max(highest, m.id);
        auto seen = m_lastSeen.find(group.id);
        if (!m_first && seen != m_lastSeen.end()) {
            const GroupMsg* newest = nullptr;
            int64_t count = 0;
            for (const auto& m : group.messages)
                if (!m.mine && m.id > seen->second) {
                    ++count;
                    newest = &m;
                }
            if (newest) {
                if (m_openGroup != group.id) m_unread[group.id] += count;
                if (onMessage) {
                    // The hook may push a page that reads the store: hand it copies.
                    const ChildGroup g = group;
                    const GroupMsg msg = *newest;
                    onMessage(g, msg);
                }
            }
        }
        m_lastSeen[group.id] = highest;
    }
    for (auto it = m_unread.begin(); it != m_unread.end();)
        it = group(it->first) ? std::next(it) : m_unread.erase(it);
    m_first = false;
    emit changed();
}

const ChildGroup* GroupChatStore::group(const QString& id) const
{
    for (const auto& g : m_groups)
        if (g.id == id) return &g;
    return nullptr;
}

std::vector<GroupMsg> GroupChatStore::messagesOf(const ChildGroup& group) const
{
    std::vector<GroupMsg> list = group.messages;
    auto it = m_pending.find(group.id);
    if (it != m_pending.end()) list.insert(list.end(), it->second.begin(), it->second.end());
    return list;
}

void GroupChatStore::send(const ChildGroup& group, const QString& typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty() || m_disposed) return;
    const QDateTime now = m_deps.clock->now();
    const int64_t micros = std::max(m_deps.clock->nowUs(), m_lastMicros + 1);
    const auto name = writeMessageRequest(m_deps.inbox, QStringLiteral("gchat-"), micros,
                                          Json{{"groupId", group.id.toStdString()}, {"text", text.toStdString()}});
    if (!name) return;
    m_lastMicros = micros;
    GroupMsg msg;
    msg.fromChild = true;
    msg.mine = true;
    msg.by = m_myName.value_or(QString());
    msg.text = text;
    msg.at = now;
    msg.pending = true;
    msg.request = *name;
    auto seen = m_lastSeen.find(group.id);
    msg.sentAfter = seen == m_lastSeen.end() ? -1 : seen->second;
    m_pending[group.id].push_back(std::move(msg));
    emit changed();
}

void GroupChatStore::markRead(const QString& groupId)
{
    auto it = m_unread.find(groupId);
    if (it == m_unread.end()) return;
    const int64_t count = it->second;
    m_unread.erase(it);
    if (count > 0) emit changed();
}

int64_t GroupChatStore::unreadTotal() const
{
    int64_t total = 0;
    for (const auto& [id, n] : m_unread) total += n;
    return total;
}

int64_t GroupChatStore::unreadOf(const QString& groupId) const
{
    auto it = m_unread.find(groupId);
    return it == m_unread.end() ? 0 : it->second;
}

}  // namespace wdn::ui
