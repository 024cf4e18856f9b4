#pragma once
// The one-to-one chat with the parents: "chat-*.json" requests of the UI go to the backend, and
// the conversation (the last 100 messages, oldest first) comes back in "chat.json".

#include "inbox_queue.h"
#include "relay_files.h"

#include <vector>

namespace wdn::agent {

class ChatRelay {
public:
    explicit ChatRelay(RelayContext& ctx);

    // Starts from the messages of the "chat.json" written before a restart.
    void load();
    // Asks the backend for the history and replaces the list with it.
    void reload();
    // Adds one message unless its id is listed; writes "chat.json" when it was added.
    void applyChat(const Json& message);
    // Writes "chat.json" from the list (trimmed to the last 100 first).
    void writeChat();
    // Sends the UI's chat request files.
    void sendChatInbox() { m_queue.run(); }

    const std::vector<Json>& messages() const { return m_messages; }

private:
    RelayContext& m_ctx;
    std::vector<Json> m_messages;
    // The child's messages the backend refused, named in "chat.json" under "refused".
    std::vector<Json> m_refused;
    int64_t m_lastStampMs = 0;
    InboxQueue m_queue;
    Liveness m_live;
};

// A request's value as text: texts as they are, other values in their text form, "" when
// missing or null.
std::string relayText(const Json& request, const char* key);
// The same, trimmed.
std::string relayTrimmedText(const Json& request, const char* key);

}  // namespace wdn::agent
