#pragma once
// The peer connection over webrtcbin. Its members are defined by concern: the pipeline's life
// (gst_rtc.cpp), descriptions and candidates (gst_peer.cpp), data channels, sources, encoders,
// decoded pictures and the transport's watch each in a file of their own.

#include "gst_channels.h"
#include "gst_common.h"
#include "gst_peer_core.h"

#include "sdp_sections.h"

#include <gst/app/gstappsink.h>
#include <gst/webrtc/webrtc.h>

#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>
#include <vector>

namespace wdn::rtc::gst {

class GstPeer;

// What a streaming-thread callback may use: the peer only inside work posted to the Qt thread.
struct PeerRef {
    GstPeer* peer;
    std::shared_ptr<PeerCore> core;
};

class GstPeer : public PeerConnection {
public:
    explicit GstPeer(const PeerConfig& config);
    ~GstPeer() override;

    void setRemoteDescription(SdpType type, const std::string& sdp, Done done) override;
    void createAnswer(const AnswerOptions& options, SdpDone done) override;
    void setLocalDescription(SdpType type, const std::string& sdp, Done done) override;
    void addIceCandidate(const IceCandidate& candidate) override;
    void addTransceiver(MediaKind kind, Direction direction, const std::vector<std::string>& codecs) override;
    std::shared_ptr<DataChannel> createDataChannel(const std::string& label, bool ordered) override;
    void createOffer(SdpDone done) override;
    bool setLocalSource(const LocalSource& source) override;
    void setTrackEnabled(MediaKind kind, bool enabled) override;
    void setVideoQuality(const VideoQuality& quality) override;
    void setLocalPreview(VideoRenderer* renderer) override;
    ConnectionState connectionState() const override { return m_state; }
    Json stats() override;
    std::string localDescription() const override { return m_localSdp; }
    std::string remoteDescription() const override { return m_remoteSdp; }
    void close() override;

private:
    // source | [video: convert, scale, rate, caps] valve tee gate queue encoder payloader | webrtcbin
    // The branch is built as soon as a source is chosen, so capture and encoder are running
    // when the offer comes; the gate opens once the payloader is linked to its media section.
    struct SendBranch {
        MediaKind kind = MediaKind::Video;
        GstElement* head = nullptr;       // first element after the source
        GstElement* valve = nullptr;      // mute
        GstElement* tee = nullptr;        // video: encoder and preview
        GstElement* gate = nullptr;       // closed until linked
        GstElement* encQueue = nullptr;
        GstElement* encoder = nullptr;
        GstElement* payloader = nullptr;
        std::string codec;                // "VP8", "VP9", "H264", "OPUS"
        bool linked = false;
        std::shared_ptr<SourceSlot> slot = std::make_shared<SourceSlot>();
    };

    struct PromiseCtx {
        std::shared_ptr<Bridge> bridge;
        std::function<void(GstPromise*)> onReply; // runs on the GStreamer thread
    };

    GstPromise* promise(std::function<void(GstPromise*)> onReply);
    void setDescription(const char* signal, SdpType type, const std::string& sdp, Done done);
    void requestDescription(const char* kind, SdpDone done);
    SendBranch* buildSendBranch(MediaKind kind);
    bool setEncoder(SendBranch& b, const std::string& codec);
    static void startsWithKeyFrames(GstElement* encoder, const std::shared_ptr<SourceSlot>& slot);
    void answerKeyFrameRequests(GstElement* payloader);
    bool linkSendBranch(SendBranch& b, const char* padName, int payloadType, GstCaps* codecs,
                        GstWebRTCRTPTransceiverDirection direction = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV);
    bool answerWith(MediaKind kind, int mline, const std::vector<OfferedCodec>& codecs);
    bool attachSource(SendBranch& b, const LocalSource& src);
    void addPreviewBranch(SendBranch& branch);
    void releasePipeline();
    void watchSilence();
    void limitRetransmissionRequests();
    void noteNegotiation();

    static void onIceCandidateCb(GstElement*, guint mline, gchar* candidate, gpointer data);
    static void onDataChannelCb(GstElement*, GstWebRTCDataChannel* ch, gpointer data);
    static void onStateNotify(GObject*, GParamSpec*, gpointer data);
    static void onPadAdded(GstElement*, GstPad* pad, gpointer data);
    static void onDecodedPad(GstElement*, GstPad* pad, gpointer data);
    static GstFlowReturn onRemoteSample(GstAppSink* sink, gpointer data);
    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* msg, gpointer data);
    friend class GstSharedCapture;  // its pipelines' messages go the same way

    PeerConfig m_config;
    QObject m_ctx;
    std::shared_ptr<Bridge> m_bridge;
    std::shared_ptr<PeerCore> m_core = std::make_shared<PeerCore>();
    GstElement* m_pipe = nullptr;
    GstElement* m_webrtc = nullptr;
    ConnectionState m_state = ConnectionState::New;
    std::string m_localSdp, m_remoteSdp;
    std::vector<std::string> m_localMids, m_remoteMids;
    std::vector<std::shared_ptr<GstChannel>> m_channels;
    std::map<MediaKind, SendBranch> m_send;
    // The microphone runs in a pipeline of its own that the audio branch reads (see setLocalSource).
    std::unique_ptr<SharedCapture> m_microphone;
    std::map<MediaKind, bool> m_enabled;
    std::map<int, std::unique_ptr<VideoRenderer>> m_remoteVideo;
    QPointer<VideoRenderer> m_preview;
    std::vector<gulong> m_handlers;
    QTimer* m_silenceTimer = nullptr;  // a child of m_ctx
    bool m_closed = false;
};

}  // namespace wdn::rtc::gst
