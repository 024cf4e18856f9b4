#pragma once
// A data channel over webrtcbin's.

#include "gst_common.h"

#include <gst/webrtc/webrtc.h>

#include <QDebug>

namespace wdn::rtc::gst {

class GstChannel : public DataChannel, public std::enable_shared_from_this<GstChannel> {
public:
    GstChannel(GstWebRTCDataChannel* ch, std::shared_ptr<Bridge> bridge) : m_ch(ch), m_bridge(std::move(bridge))
    {
        gchar* label = nullptr;
        g_object_get(m_ch, "label", &label, nullptr);
        m_label = label ? label : "";
        g_free(label);
    }

    // Connects the handlers; separate from the constructor because hooks hold a weak_ptr.
    void attach()
    {
        std::weak_ptr<GstChannel> self = weak_from_this();
        m_handlers.push_back(connectHook(m_ch, "on-message-string", G_CALLBACK(&GstChannel::onString), m_bridge, self));
        m_handlers.push_back(connectHook(m_ch, "on-message-data", G_CALLBACK(&GstChannel::onData), m_bridge, self));
        m_handlers.push_back(connectHook(m_ch, "on-open", G_CALLBACK(&GstChannel::onOpenCb), m_bridge, self));
        m_handlers.push_back(connectHook(m_ch, "on-close", G_CALLBACK(&GstChannel::onCloseCb), m_bridge, self));
        m_handlers.push_back(connectHook(m_ch, "on-error", G_CALLBACK(&GstChannel::onErrorCb), m_bridge, self));
        m_handlers.push_back(connectHook(m_ch, "on-buffered-amount-low", G_CALLBACK(&GstChannel::onLowCb), m_bridge, self));
    }

    ~GstChannel() override
    {
        for (gulong id : m_handlers) g_signal_handler_disconnect(m_ch, id);
        gst_object_unref(m_ch);
    }

    std::string label() const override { return m_label; }
    GstWebRTCDataChannel* handle() const { return m_ch; }

    ChannelState state() const override
    {
        GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
        g_object_get(m_ch, "ready-state", &s, nullptr);
        switch (s) {
        case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING: return ChannelState::Connecting;
        case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return ChannelState::Open;
        case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return ChannelState::Closing;
        default: return ChannelState::Closed;
        }
    }

    bool sendText(const std::string& text) override
    {
        if (state() != ChannelState::Open) return false;
        GError* err = nullptr;
        const bool ok = gst_webrtc_data_channel_send_string_full(m_ch, text.c_str(), &err);
        return report(ok, err);
    }

    bool sendBinary(const QByteArray& bytes) override
    {
        if (state() != ChannelState::Open) return false;
        GBytes* data = g_bytes_new(bytes.constData(), static_cast<gsize>(bytes.size()));
        GError* err = nullptr;
        const bool ok = gst_webrtc_data_channel_send_data_full(m_ch, data, &err);
        g_bytes_unref(data);
        return report(ok, err);
    }

    uint64_t bufferedAmount() const override
    {
        guint64 v = 0;
        g_object_get(m_ch, "buffered-amount", &v, nullptr);
        return v;
    }

    void setBufferedAmountLowThreshold(uint64_t bytes) override
    {
        g_object_set(m_ch, "buffered-amount-low-threshold", static_cast<guint64>(bytes), nullptr);
    }

    void close() override { gst_webrtc_data_channel_close(m_ch); }

private:
    using ChannelHook = Hook<std::weak_ptr<GstChannel>>;

    static bool report(bool ok, GError* err)
    {
        if (err) {
            qWarning("rtc: data channel send failed: %s", err->message);
            g_error_free(err);
        }
        return ok;
    }

    static void onString(GstWebRTCDataChannel*, gchar* str, gpointer data)
    {
        auto* hook = static_cast<ChannelHook*>(data);
        std::string text = str ? str : "";
        hook->bridge->post([w = hook->target, text = std::move(text)] {
            if (auto c = w.lock(); c && c->onText) c->onText(text);
        });
    }

    static void onData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data)
    {
        auto* hook = static_cast<ChannelHook*>(data);
        gsize size = 0;
        const auto* p = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
        QByteArray copy(p, static_cast<qsizetype>(size));
        hook->bridge->post([w = hook->target, copy = std::move(copy)] {
            if (auto c = w.lock(); c && c->onBinary) c->onBinary(copy);
        });
    }

    static void onOpenCb(GstWebRTCDataChannel*, gpointer data)
    {
        auto* hook = static_cast<ChannelHook*>(data);
        hook->bridge->post([w = hook->target] {
            auto c = w.lock();
            // A channel handed over open has had its open already; a late duplicate is ignored.
            if (!c || c->m_openSeen) return;
            c->m_openSeen = true;
            if (c->onOpen) c->onOpen();
        });
    }

    static void onCloseCb(GstWebRTCDataChannel*, gpointer data)
    {
        auto* hook = static_cast<ChannelHook*>(data);
        hook->bridge->post([w = hook->target] {
            auto c = w.lock();
            if (!c || c->m_closeSeen) return;
            c->m_closeSeen = true;
            if (c->onClose) c->onClose();
        });
    }

    static void onErrorCb(GstWebRTCDataChannel*, GError* error, gpointer data)
    {
        auto* hook = static_cast<ChannelHook*>(data);
        const std::string message = error ? error->message : "unknown";
        hook->bridge->post([w = hook->target, message] {
            if (auto c = w.lock()) qWarning("rtc: data channel %s: %s", c->m_label.c_str(), message.c_str());
        });
    }

    static void onLowCb(GstWebRTCDataChannel*, gpointer data)
    {
        auto* hook = static_cast<ChannelHook*>(data);
        hook->bridge->post([w = hook->target] {
            if (auto c = w.lock(); c && c->onBufferedAmountLow) c->onBufferedAmountLow();
        });
    }

public:
    bool m_openSeen = false;

private:
    GstWebRTCDataChannel* m_ch;
    std::shared_ptr<Bridge> m_bridge;
    std::string m_label;
    std::vector<gulong> m_handlers;
    bool m_closeSeen = false;
};

}  // namespace wdn::rtc::gst
