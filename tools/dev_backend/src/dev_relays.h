#pragma once
// The stand-in backend's side of the relays: session pushes, dialling a parent, the parents
// list, chat and family group chat both ways, group-call rings, the group-call endpoint with
// its tickets and the group-call relay "/v1/gcall/ws". Tests script it in-process; local runs
// use its control routes under "/dev/" (see README).

#include "dev_backend.h"
#include "http_server.h"

#include "wdn/json.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <optional>
#include <vector>

class QWebSocket;

namespace wdn::dev {

class SessionRelay;

struct DevSession {
    std::string sid;
    std::string kind;
    std::string token;
    Json push;  // the start push as sent
};

struct DevGroup {
    std::string id;
    std::string name;
    Json members = Json::array();  // display names
    std::vector<Json> messages;
};

struct CallParticipant {
    std::string peer;
    std::string name;
    bool child = false;
    QPointer<QWebSocket> socket;  // set while connected
    bool left = false;
};

struct DevGroupCall {
    std::string callId;
    std::string groupId;
    bool video = true;
    std::string by;
    std::string startedAt;        // the ring's "at"
    std::optional<std::string> connectedAt;  // when a second participant came
    bool over = false;
    size_t capacity = 8;
    std::map<std::string, CallParticipant> tickets;  // token -> participant
    std::vector<std::string> declined;                // names, in order
    size_t rung = 1;  // members rung: "declined" says "all" once this many declined
};

class DevRelays : public QObject {
    Q_OBJECT
public:
    DevRelays(HttpServer& server, DevBackend& backend, QObject* parent = nullptr);
    ~DevRelays() override;

    // The session relay that lets the sockets of started sessions in (none: the pushes only).
    void setSessionRelay(SessionRelay* relay) { m_sessionRelay = relay; }

    // Sessions: a parent starts one (the push {"type": "session", "op": "start", ...}) and ends it.
    DevSession startSession(const std::string& kind, const Json& by = "Mẹ", const Json& ice = Json::array(),
                            std::optional<bool> video = std::nullopt);
    void endSession(const std::string& sid);

    // Dialling: the child's dial requests, newest last; the parent answers (a call session) or
    // declines (the dial push "end").
    const std::vector<Json>& dials() const { return m_dials; }
    std::optional<DevSession> answerDial(const Json& by = "Mẹ");
    void declineDial();

    // Parents the child may call ({"uid", "name"} each); pushed when changed.
    void setParents(const Json& parents);

    // The one-to-one chat; a parent writes (pushed).
    const std::vector<Json>& chat() const { return m_chat; }
    Json parentSays(const std::string& text, const std::string& by = "Mẹ");
    // While status is not 0, the child's chat and group chat messages are refused with it.
    void refuseMessages(int status) { m_refuseStatus = status; }

    // Family groups; the list is pushed when changed. A member writes (pushed).
    void setGroups(const std::vector<DevGroup>& groups);
    const std::vector<DevGroup>& groups() const { return m_groups; }
    Json memberSays(const std::string& groupId, const std::string& text, const std::string& by = "Bố",
                    const std::string& from = "parent", const std::string& deviceId = {});

    // Group calls: a member calls a group (the ring push) and gets a token for the relay.
    struct Ring {
        std::string callId;
        std::string token;
    };
    Ring ringGroup(const std::string& groupId, bool video = true, const std::string& by = "Bố");
    // The ring stops (nobody answered in time) or the call ends for everyone.
    void stopRing(const std::string& callId);
    void endCall(const std::string& callId);
    // Drops an ended call's record, for long runs that read none afterwards.
    void forgetCall(const std::string& callId) { m_calls.erase(callId); }
    // A token for another member to join the call's relay.
    std::string joinToken(const std::string& callId, const std::string& name);
    DevGroupCall* call(const std::string& callId);
    // Group-call endpoint requests, newest last.
    const std::vector<Json>& gcallRequests() const { return m_gcallRequests; }

    // "ws://127.0.0.1:<port>/v1/gcall/ws?token=..."
    QString gcallUrl(const std::string& token) const;

signals:
    void dialed();
    void gcallRequested();

private:
    void registerDeviceRoutes();
    void registerControlRoutes();
    void registerCallRelay();
    std::string now() const;
    std::string nextId(const char* prefix);
    DevGroup* group(const std::string& id);
    Json groupJson(const DevGroup& g, bool withMessages) const;
    void pushGroups();
    void onCallSocket(QWebSocket* ws, const HttpRequest& request);
    void onCallMessage(DevGroupCall& call, const std::string& token, const QString& text);
    void leaveCall(const std::string& callId, const std::string& token);
    void broadcast(DevGroupCall& call, const Json& message, const std::string& exceptToken = {});
    std::pair<DevGroupCall*, CallParticipant*> participantFor(const std::string& token);
    Json snapshot() const;

    HttpServer& m_server;
    DevBackend& m_backend;
    SessionRelay* m_sessionRelay = nullptr;
    std::vector<DevSession> m_sessions;
    std::vector<Json> m_dials;
    std::optional<Json> m_ringing;  // the dial waiting for the parent
    Json m_parents = Json::array();
    std::vector<Json> m_chat;
    int m_refuseStatus = 0;
    std::vector<DevGroup> m_groups;
    std::map<std::string, DevGroupCall> m_calls;
    std::vector<Json> m_gcallRequests;
    int64_t m_nextId = 1;
};

}  // namespace wdn::dev
