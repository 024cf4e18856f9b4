#pragma once
// The family group chats: "gchat-*.json" requests of the UI go to the backend, and the child's
// groups with their last 100 messages each come back in "groups.json".

#include "inbox_queue.h"
#include "relay_files.h"

#include <vector>

namespace wdn::agent {

class GroupChatRelay {
public:
    explicit GroupChatRelay(RelayContext& ctx);

    // Starts from the groups of the "groups.json" written before a restart.
    void load();
    // Asks the backend for the groups with their messages.
    void reload();
    // A new list of groups {"id", "name", "members", "messages"?}: groups not in it go; a group
    // without "messages" keeps the messages it had.
    void setGroups(const Json& groups);
    // Adds one message to the group unless the group lists its id; writes "groups.json" when
    // it was added. An unknown group is ignored.
    void applyGroupChat(const Json& groupId, const Json& message);
    // Writes "groups.json" (each group trimmed to its last 100 messages first).
    void writeGroups();
    // Sends the UI's group chat request files.
    void sendGroupInbox() { m_queue.run(); }
    void sendGroupInbox(const QStringList& inboxNames) { m_queue.run(inboxNames); }

    struct Group {
        std::string id;
        Json name;
        Json members = Json::array();
        std::vector<Json> messages;
    };
    const std::vector<Group>& groups() const { return m_groups; }

private:
    Group* find(const std::string& id);
    // Groups of a list; a group without "messages" keeps those it has now.
    std::vector<Group> parse(const Json& groups) const;

    RelayContext& m_ctx;
    std::vector<Group> m_groups;
    // The child's messages the backend refused, named in "groups.json" under "refused".
    std::vector<Json> m_refused;
    int64_t m_lastStampMs = 0;
    InboxQueue m_queue;
    Liveness m_live;
};

}  // namespace wdn::agent
