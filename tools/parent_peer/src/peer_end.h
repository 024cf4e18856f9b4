#pragma once
// One end of a session for tests, local runs and benchmarks: the signalling socket with the
// session envelope, a peer connection of the WebRTC adapter, its data channels (their traffic
// recorded, FileLink on the file channel) and the decoded remote media. ParentPeer makes the
// offer as the parent's application does; AnsweringPeer answers as the child's sessions do.

#include "wdn/file_link.h"
#include "wdn/json.h"
#include "wdn/rtc/rtc.h"

#include <QFile>
#include <QObject>
#include <QUrl>
#include <QWebSocket>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wdn::peer {

// The signalling socket and its envelope: {"t":"rc","op":"signal","data":...} and "end".
class SignalSocket : public QObject {
    Q_OBJECT
public:
    explicit SignalSocket(QObject* parent = nullptr) : QObject(parent) {}
    // Opens the socket as the sessions do (pinned for the backend's hosts).
    void open(const QUrl& url);
    bool isOpen() const { return m_open; }
    void sendSignal(const Json& data);
    void sendEnd();
    void close();

    std::function<void()> onOpen;
    std::function<void(const Json& data)> onSignal;
    std::function<void(const Json& reason)> onEnd;
    std::function<void(const QString& why)> onClosed;
    // Every frame sent and received, decoded, in order.
    std::vector<Json> sent;
    std::vector<Json> received;

private:
    void onFrame(const QString& text);
    std::unique_ptr<QWebSocket> m_ws;
    bool m_open = false;
};

// Writes an incoming file as "<name>.part" in a folder, renamed when complete. Names are taken
// exclusively: an existing file is never replaced.
class FolderSink : public TransferSink {
public:
    static std::shared_ptr<FolderSink> open(const QString& folder, const QString& name);
    ~FolderSink() override;
    void add(const QByteArray& bytes, std::function<void(bool ok)> done) override;
    void close(std::function<void(bool ok, std::optional<QString> path)> done) override;
    void abort(std::function<void()> done) override;

private:
    FolderSink() = default;
    std::unique_ptr<QFile> m_file;
    QString m_final;
};

// A data channel with its traffic recorded; with a FileLink when it carries files.
class ChannelEnd {
public:
    ChannelEnd(std::shared_ptr<rtc::DataChannel> channel, bool fileLink, QString receiveFolder,
               std::function<void()> onChange);
    ~ChannelEnd();
    ChannelEnd(const ChannelEnd&) = delete;
    ChannelEnd& operator=(const ChannelEnd&) = delete;

    rtc::DataChannel& channel() { return *m_channel; }
    bool isOpen() const { return m_open; }
    FileLink* link() const { return m_link.get(); }
    // Sends a file from disk over the channel's FileLink; done gets the final transfer.
    TransferPtr sendFile(const QString& path, std::function<void(const TransferPtr&)> done = {});

    std::vector<std::string> texts;       // texts that are not file-protocol messages
    std::vector<QByteArray> binaries;     // binary messages of a channel without FileLink
    std::vector<TransferPtr> finished;    // transfers in a final state, in order

    void markOpen();

private:
    std::shared_ptr<rtc::DataChannel> m_channel;
    std::unique_ptr<FileLink> m_link;
    std::function<void()> m_onChange;
    bool m_open = false;
};

struct EndOptions {
    std::vector<rtc::IceServer> iceServers;  // none: loopback and host candidates only
    std::string fileChannel = "ctl";         // the channel FileLink runs on; empty for none
    QString receiveFolder;                   // incoming files land here; empty refuses them
    bool playRemoteAudio = false;
};

class PeerEnd : public QObject {
    Q_OBJECT
public:
    PeerEnd(rtc::RtcFactory& factory, EndOptions options, QObject* parent = nullptr);
    ~PeerEnd() override;

    // Opens the signalling socket; the peer connection follows.
    void start(const QUrl& url);
    // Closes the peer connection and the socket, saying "end" first when asked.
    void stop(bool sendEnd = true);

    ChannelEnd* channel(const std::string& label) const;
    rtc::PeerConnection* peer() const { return m_peer.get(); }
    SignalSocket& socket() { return m_socket; }
    rtc::ConnectionState state() const { return m_state; }
    uint64_t videoFrames() const;
    QImage lastFrame() const;
    int remoteAudioTracks() const { return m_audioTracks; }
    const std::string& offerSdp() const { return m_offer; }
    const std::string& answerSdp() const { return m_answer; }
    bool ended() const { return m_ended; }
    // When this end sent its offer and saw its first decoded video frame (ms since the epoch; 0: not yet).
    qint64 offerSentMs() const { return m_offerSentMs; }
    qint64 firstFrameMs() const { return m_firstFrameMs; }
    const std::string& error() const { return m_error; }

Q_SIGNALS:
    // Any progress: socket, negotiation, channels, messages, frames, transfers, end.
    void changed();

protected:
    virtual void onSocketOpen() = 0;
    virtual void onSdp(const std::string& type, const std::string& sdp) = 0;
    void createPeer();
    void adoptChannel(std::shared_ptr<rtc::DataChannel> channel, bool open);
    void remoteDescriptionSet();
    void fail(const std::string& error);
    void notify() { Q_EMIT changed(); }

    rtc::RtcFactory& m_factory;
    EndOptions m_options;
    SignalSocket m_socket;
    std::unique_ptr<rtc::PeerConnection> m_peer;
    std::string m_offer, m_answer;
    qint64 m_offerSentMs = 0;
    qint64 m_firstFrameMs = 0;

private:
    void onSignal(const Json& data);

    std::map<std::string, std::unique_ptr<ChannelEnd>> m_channels;
    std::vector<rtc::IceCandidate> m_pendingIce;
    bool m_remoteSet = false;
    std::vector<rtc::VideoRenderer*> m_video;
    int m_audioTracks = 0;
    rtc::ConnectionState m_state = rtc::ConnectionState::New;
    bool m_ended = false;
    std::string m_error;
};

}  // namespace wdn::peer
