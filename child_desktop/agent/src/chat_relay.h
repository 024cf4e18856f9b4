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
    // Sends the UI's chat request files (of a listing of the inbox already made, when given).
    void sendChatInbox() { m_queue.run(); }
    void sendChatInbox(const QStringList& inboxNames) { m_queue.run(inboxNames); }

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

// The app's input takes at most this many characters (UTF-16 units, as the app counts them):
// a longer message was not written in the app, and is refused with kTooLongStatus.
inline constexpr qsizetype kMaxMessageChars = 1000;
inline constexpr int kTooLongStatus = 413;

// The trimmed "text" of a message request; nullopt when it is longer than kMaxMessageChars.
std::optional<std::string> messageText(const Json& request);
// The trimmed "text" cut to kMaxMessageChars, as a refusal names it.
std::string noteText(const Json& request);

// A request's value as text: texts as they are, other values in their text form, "" when
// missing or null.
std::string relayText(const Json& request, const char* key);

}  // namespace wdn::agent
