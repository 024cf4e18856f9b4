#pragma once
// A stand-in member of a family group call: joins the group-call relay with a ticket's token,
// holds one peer connection per other participant (the newcomer offers, those in the call
// answer), sends a test picture and tone from one shared capture, decodes what the others
// send, switches its microphone and camera, leaves, or vanishes without a word.

#include "wdn/json.h"
#include "wdn/rtc/rtc.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebSocket>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wdn::peer {

struct MemberOptions {
    std::string name = "Member";
    bool video = true;
    int testPattern = 0;     // videotestsrc pattern of its picture
    double toneHz = 330;
    bool playRemoteAudio = false;
    std::vector<rtc::IceServer> iceServers;  // none: loopback and host candidates only
};

class GroupMember : public QObject {
    Q_OBJECT
public:
    GroupMember(rtc::RtcFactory& factory, MemberOptions options, QObject* parent = nullptr);
    ~GroupMember() override;

    // Joins with the relay URL that carries the token; false when the capture cannot start.
    bool join(const QUrl& url);
    // Says "leave" and closes everything.
    void leave();
    // Drops the connections and the socket without a word.
    void vanish();
    void setMic(bool on);
    void setCam(bool on);

    bool joined() const { return m_open; }
    // The other participants by relay id: their names, what they sent, whether connected.
    struct Remote {
        std::string name;
        std::unique_ptr<rtc::PeerConnection> pc;
        std::vector<rtc::VideoRenderer*> video;
        int audioTracks = 0;
        bool connected = false;
        bool remoteSet = false;
        bool mic = true;
        bool cam = true;
        std::vector<rtc::IceCandidate> pendingIce;
    };
    const std::map<std::string, Remote>& remotes() const { return m_remotes; }
    // Frames decoded from that participant (0 when unknown).
    uint64_t framesFrom(const std::string& peer) const;
    // The relay id of the participant of that name; empty when none.
    std::string peerNamed(const std::string& name) const;
    // Every relay message received, decoded, in order.
    const std::vector<Json>& received() const { return m_received; }
    const std::string& error() const { return m_error; }

Q_SIGNALS:
    void changed();

private:
    Remote& remote(const std::string& id, const std::string& name);
    void offerTo(const std::string& id);
    void onFrame(const QString& text);
    void onSignal(const std::string& from, const Json& data);
    void send(const Json& message);
    void sendMedia();
    void drop(const std::string& id);
    void closeAll();

    rtc::RtcFactory& m_factory;
    MemberOptions m_options;
    std::unique_ptr<rtc::SharedCapture> m_camera;
    std::unique_ptr<rtc::SharedCapture> m_microphone;
    std::unique_ptr<QWebSocket> m_ws;
    bool m_open = false;
    bool m_mic = true;
    bool m_cam = true;
    std::map<std::string, Remote> m_remotes;
    std::vector<Json> m_received;
    std::string m_error;
};

}  // namespace wdn::peer
