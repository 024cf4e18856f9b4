// Data channels: made here, or opened by the other side.

#include "gst_peer.h"

namespace wdn::rtc::gst {

std::shared_ptr<DataChannel> GstPeer::createDataChannel(const std::string& label, bool ordered)
{
    if (!m_webrtc || m_closed) return nullptr;
    GstStructure* opts = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, ordered ? TRUE : FALSE, nullptr);
    GstWebRTCDataChannel* ch = nullptr;
    g_signal_emit_by_name(m_webrtc, "create-data-channel", label.c_str(), opts, &ch);
    gst_structure_free(opts);
    if (!ch) return nullptr;
    auto channel = std::make_shared<GstChannel>(ch, m_bridge);
    channel->attach();
    m_channels.push_back(channel);
    return channel;
}

void GstPeer::onDataChannelCb(GstElement*, GstWebRTCDataChannel* ch, gpointer data)
{
    auto* hook = static_cast<Hook<GstPeer*>*>(data);
    // Hooks go on now, on this thread, so no message that follows is lost; the channel is
    // handed over already open.
    auto channel = std::make_shared<GstChannel>(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(ch)), hook->bridge);
    channel->m_openSeen = true;
    channel->attach();
    hook->bridge->post([self = hook->target, channel] {
        // A channel that arrives after the close is closed at once.
        if (self->m_closed) return channel->close();
        self->m_channels.push_back(channel);
        if (self->onDataChannel) self->onDataChannel(channel);
    });
}

}  // namespace wdn::rtc::gst
