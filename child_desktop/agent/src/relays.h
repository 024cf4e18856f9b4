#pragma once
// The relays between the backend and the UI: session offers, dialling, chat, family groups and
// group calls. The agent hands them its device-socket pushes, its ticks, the socket's
// (re)connections and the changes its watch sees in the inbox.

#include "chat_relay.h"
#include "dial_relay.h"
#include "group_call_relay.h"
#include "group_chat_relay.h"
#include "relay_files.h"
#include "session_offers.h"
#include "inbox.h"

#include <QObject>

#include <memory>
#include <optional>

namespace wdn::agent {

// A request file appears; its handler runs this long after (the writer is done by then, and the
// run stays within 400 ms of the file's appearance).
inline constexpr int64_t kInboxHandoverMs = 250;

// The relay files of the shared folder: the offer files, "dial.json", "chat.json", "groups.json"
// and "gcall.json".
const QStringList& relayFileNames();

// Names of the inbox files the relays read (the general inbox reader leaves them alone).
bool isRelayRequest(const QString& name);

class Relays : public QObject {
    Q_OBJECT
public:
    explicit Relays(RelayContext ctx, QObject* parent = nullptr);
    ~Relays() override;

    // Loads the files written before a restart and looks at the inbox once.
    void start();
    void stop();

    // A device-socket message; true when it was one of the relays'.
    bool handlePush(const Json& message);
    // The device socket (re)connected: parents, chat and groups are fetched again.
    void reload();
    // Every tick, with the names of the tick's own listing of the inbox: the relay files follow
    // the console user; the queued requests.
    void tick(const QStringList& inboxNames);
    // The inbox changed: the requests in it, if any, are handed over after kInboxHandoverMs.
    void inboxChanged();
    // The same with the inbox's names already listed, the change first seen at seenAtMs (the
    // delay counts from then, not from a listing that came later).
    void inboxChanged(const QStringList& inboxNames, std::optional<int64_t> seenAtMs = std::nullopt);

    SessionOffers& offers() { return *m_offers; }
    DialRelay& dial() { return *m_dial; }
    ChatRelay& chat() { return *m_chat; }
    GroupChatRelay& groups() { return *m_groups; }

private:
    // The requests among the names of one listing of the inbox.
    void runRequests(const QStringList& inboxNames);
    void followConsoleUser();

    RelayContext m_ctx;
    std::unique_ptr<DialRelay> m_dial;
    std::unique_ptr<SessionOffers> m_offers;
    std::unique_ptr<ChatRelay> m_chat;
    std::unique_ptr<GroupChatRelay> m_groups;
    std::unique_ptr<GroupCallRelay> m_gcall;
    TimerSource::Id m_handover = 0;
    QStringList m_handoverNames;  // the listing that started the hand-over
    bool m_running = false;
    // The user the relay files were last handed to (nullopt inside: nobody); unset before the first tick.
    std::optional<std::optional<uint>> m_handedTo;
    Liveness m_live;
};

}  // namespace wdn::agent
