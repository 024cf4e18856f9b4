#pragma once
// The WebRTC adapter the sessions see: peer connections, data channels, local sources and
// remote renderers. Every handler runs on the Qt thread that created the peer connection,
// never on a media thread, so models can act on it directly.
//
// Two implementations share this interface: the GStreamer one (gstRtcFactory) and a fake
// for model tests (fake_rtc.h).

#include "wdn/json.h"

#include <QByteArray>
#include <QImage>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wdn::rtc {

// One entry of a browser-style ICE list: {"urls": text or list, "username", "credential"}.
struct IceServer {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
    bool operator==(const IceServer&) const = default;
};

// Reads the offer's "ice" list; entries that are not objects or carry no text URL are
// skipped, so an odd entry never fails a session.
std::vector<IceServer> iceServersFromJson(const Json& list);

// The ICE servers in the form the GStreamer ICE agent takes: one STUN server (the first one
// listed) and every TURN server with its credentials percent-encoded.
struct GstIceServers {
    std::string stunServer;                 // "stun://host:port", empty for none
    std::vector<std::string> turnServers;   // "turn://user:pass@host:port[?transport=...]"
    bool operator==(const GstIceServers&) const = default;
};
GstIceServers toGstIceServers(const std::vector<IceServer>& servers);

// True when WDN_ICE_LOOPBACK=1: ICE gathers 127.0.0.1 only, for tests and local runs.
bool iceLoopbackOnly();

enum class SdpType { Offer, Answer };
enum class MediaKind { Audio, Video };
enum class Direction { SendRecv, SendOnly, RecvOnly, Inactive };

struct IceCandidate {
    std::string candidate;                  // "candidate:..." text
    std::optional<std::string> sdpMid;
    std::optional<int> sdpMLineIndex;
};

// The mid of each media section of an SDP text, in order (empty text when a section has none).
std::vector<std::string> sdpMids(const std::string& sdp);
// The media-line index a remote candidate belongs to: its sdpMid when the description has that
// mid, else its sdpMLineIndex when in range; nullopt when neither identifies a section.
std::optional<int> candidateLineIndex(const IceCandidate& c, const std::vector<std::string>& mids);

enum class ConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
// "new", "connecting", "connected", "disconnected", "failed", "closed"
const char* connectionStateName(ConnectionState state);

enum class ChannelState { Connecting, Open, Closing, Closed };

class DataChannel {
public:
    virtual ~DataChannel() = default;
    virtual std::string label() const = 0;
    virtual ChannelState state() const = 0;
    // False when the channel is not open or the message was refused (over 65,536 bytes).
    virtual bool sendText(const std::string& text) = 0;
    virtual bool sendBinary(const QByteArray& bytes) = 0;
    // Bytes queued for sending; safe to poll from the Qt thread at any time.
    virtual uint64_t bufferedAmount() const = 0;
    virtual void setBufferedAmountLowThreshold(uint64_t bytes) = 0;
    virtual void close() = 0;

    // Handlers, called on the Qt thread. A channel the remote opened is already open when
    // it is handed over: onOpen is not called for it.
    std::function<void(const std::string&)> onText;
    std::function<void(const QByteArray&)> onBinary;
    std::function<void()> onOpen;
    std::function<void()> onClose;
    std::function<void()> onBufferedAmountLow;
};

// Where a video frame goes: the latest picture, ready for a widget to paint.
class VideoRenderer : public QObject {
    Q_OBJECT
public:
    explicit VideoRenderer(QObject* parent = nullptr) : QObject(parent) {}
    QImage frame() const { return m_frame; }
    uint64_t frameCount() const { return m_frames; }
    // Called on the Qt thread by the adapter.
    void present(const QImage& image);
    void clear();

Q_SIGNALS:
    void frameChanged();

private:
    QImage m_frame;
    uint64_t m_frames = 0;
};

// A local media source. Screen ids are those of RtcFactory::screens ("0", "1", ...: the monitors).
struct LocalSource {
    // SharedVideo and SharedAudio come from a SharedCapture (device names its feed).
    enum class Kind { Screen, Camera, Microphone, TestVideo, TestAudio, Silence, Black, SharedVideo, SharedAudio };
    Kind kind = Kind::TestVideo;
    std::string device;                     // screen id, camera device, microphone name, feed
    int width = 640;                        // camera and test video request; a screen's size
    int height = 480;
    int x = 0;                              // a screen's place on the X screen
    int y = 0;
    int frameRate = 30;
    int testPattern = 18;                   // videotestsrc pattern ("ball": moving)
    double toneHz = 440;                    // test audio
    // A microphone for talking (calls): echo cancellation against what this process's calls
    // play (PeerConfig::voiceCall), and noise suppression.
    bool voiceProcessing = false;

    MediaKind mediaKind() const;
    static LocalSource screen(const std::string& id);
    static LocalSource camera(const std::string& device = {}, int width = 640, int height = 480, int frameRate = 20);
    static LocalSource microphone(const std::string& device = {});
    static LocalSource testVideo(int width = 640, int height = 480, int frameRate = 30);
    static LocalSource testAudio(double toneHz = 440);
};

// What stands in for the child's camera and microphone, from the environment variable
// WDN_TEST_SOURCES, a comma list read on each use: "camera" and "microphone" put test sources
// in their place (a moving picture, a 523 Hz tone), "nocamera" and "nomicrophone" make that
// device fail to open, "rawmicrophone" leaves a microphone's voice processing off (to measure
// what it does). A test camera of testCameras() gives its own picture. Other sources come
// back unchanged; nullopt when the device is "missing".
std::optional<LocalSource> deviceOrStandIn(const LocalSource& source);

// Sender quality: what the capture branch produces. 0 means "as captured" / the encoder default.
struct VideoQuality {
    double scaleDownBy = 1.0;
    int maxFrameRate = 0;
    int maxBitrateBps = 0;
    bool operator==(const VideoQuality&) const = default;
};
// The picture size a quality gives for a captured size: divided by the scale, at least 2x2,
// rounded down to even numbers (the encoder wants them).
std::pair<int, int> scaledSize(int width, int height, double scaleDownBy);

// One monitor: a rectangle of the desktop, captured on its own.
struct ScreenInfo {
    std::string id;
    std::string name;        // empty when the system gives none
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
};

// A camera that can be opened; id goes into LocalSource::camera.
struct CameraInfo {
    std::string id;
    std::string name;
    bool operator==(const CameraInfo&) const = default;
};

struct PeerConfig {
    std::vector<IceServer> iceServers;
    // Remote audio goes to the default output; false discards it (tests, muted sessions).
    bool playRemoteAudio = true;
    // A connected peer that hears nothing at all from the other side (no media, no RTCP, no
    // data) for this long reports "failed", as a browser's consent check does: webrtcbin alone
    // stays "connected" for over a minute after the other side's program is gone. 0: never.
    int64_t silenceFailMs = 0;
    // A call: the other side's sound plays through the process's one call output, which the
    // echo canceller of every voice-processing microphone (LocalSource::voiceProcessing)
    // listens to, so what the speakers play is taken out of what the microphone sends.
    bool voiceCall = false;
};

struct AnswerOptions {
    // Send on the offered audio / video sections (the answer is then sendrecv there).
    bool sendAudio = false;
    bool sendVideo = false;
    // Receive nothing: sections sent on are answered send-only, the others inactive.
    bool sendOnly = false;
};

class PeerConnection {
public:
    using SdpDone = std::function<void(std::optional<std::string> sdp, std::string error)>;
    using Done = std::function<void(bool ok, std::string error)>;

    virtual ~PeerConnection() = default;

    // Answering side.
    virtual void setRemoteDescription(SdpType type, const std::string& sdp, Done done) = 0;
    virtual void createAnswer(const AnswerOptions& options, SdpDone done) = 0;
    virtual void setLocalDescription(SdpType type, const std::string& sdp, Done done) = 0;
    // Candidates of the remote side; one without a known mid or index is dropped.
    virtual void addIceCandidate(const IceCandidate& candidate) = 0;

    // Offering side (the stand-in parent).
    virtual void addTransceiver(MediaKind kind, Direction direction, const std::vector<std::string>& codecs) = 0;
    virtual std::shared_ptr<DataChannel> createDataChannel(const std::string& label, bool ordered = true) = 0;
    virtual void createOffer(SdpDone done) = 0;

    // Local media. Before the answer it chooses what the answer sends; afterwards it swaps
    // the source upstream of the encoder, without renegotiation. False when the source could
    // not start (no such device or screen); the sender then keeps its previous source, or a
    // black picture / silence when it had none.
    virtual bool setLocalSource(const LocalSource& source) = 0;
    virtual void setTrackEnabled(MediaKind kind, bool enabled) = 0;
    virtual void setVideoQuality(const VideoQuality& quality) = 0;
    // Shows what the local video source captures (after scaling), e.g. a call's preview.
    virtual void setLocalPreview(VideoRenderer* renderer) = 0;

    virtual ConnectionState connectionState() const = 0;
    // Inspection: the stack's statistics, one object per statistic id (browser-style "type"
    // and fields); empty when it keeps none. Waits for the media threads: tests only.
    virtual Json stats() { return Json::object(); }
    virtual std::string localDescription() const = 0;
    virtual std::string remoteDescription() const = 0;
    virtual void close() = 0;

    // Handlers, called on the Qt thread.
    std::function<void(const IceCandidate&)> onIceCandidate;
    std::function<void(std::shared_ptr<DataChannel>)> onDataChannel;
    std::function<void(ConnectionState)> onConnectionState;
    // A remote track arrived; video comes with the renderer that shows it.
    std::function<void(MediaKind, VideoRenderer*)> onRemoteTrack;
};

// One capture that several peer connections send at once (a group call's camera and
// microphone go to every participant; a camera opens only once). It runs while it exists.
class SharedCapture {
public:
    virtual ~SharedCapture() = default;
    // What peer connections pass to setLocalSource to send this capture.
    virtual LocalSource source() const = 0;
    // Shows what is captured, e.g. the own camera in a group call.
    virtual void setPreview(VideoRenderer* renderer) = 0;
};

class RtcFactory {
public:
    virtual ~RtcFactory() = default;
    virtual std::unique_ptr<PeerConnection> createPeerConnection(const PeerConfig& config) = 0;
    // Opens a device (or test source) once for sharing; nullptr when it cannot start.
    virtual std::unique_ptr<SharedCapture> createSharedCapture(const LocalSource& source) = 0;
    // Screens (monitors) that can be captured, in display order; empty without a display.
    // Never waits on the display server once a first list is known: the list is renewed in
    // the background after each call.
    virtual std::vector<ScreenInfo> screens() = 0;
    // The video inputs, in the order the system lists them; empty without a camera.
    virtual std::vector<CameraInfo> cameras() { return {}; }
};

// The cameras WDN_TEST_SOURCES puts in place of the system's: with "camera", two test cameras
// ("test:camera-1" colour bars, "test:camera-2" a moving ball); with "nocamera", none;
// nullopt when the setting leaves the cameras alone.
std::optional<std::vector<CameraInfo>> testCameras();
// The cameras the system lists (GStreamer's device monitor), or the test cameras that stand
// in for them.
std::vector<CameraInfo> systemCameras();

// The GStreamer implementation; initialises GStreamer on first use.
RtcFactory& gstRtcFactory();

// Video codecs (SDP encoding names) this computer has an encoder and payloader for, in the
// order of preference: the answers offer these where the parent does.
std::vector<std::string> sendableVideoCodecs();

// WebRTC elements of the GStreamer implementation that still exist in this process: every
// peer connection gives its own back once it is destroyed and GStreamer has let go of it.
int liveWebrtcElements();

}  // namespace wdn::rtc
