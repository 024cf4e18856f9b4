#pragma once

#include "gst_common.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <unistd.h>

namespace wdn::rtc::gst {

// The calls' sound output: what every voice call plays is mixed here and passes the echo probe
// that the microphones' echo cancellers read, then plays on the default output. A canceller
// can only take out what it hears, so all of it goes through one probe, however many peers.
//
//   silence ───────────────────────────────┐
//   inter source ─ convert ─ resample ─────┤ audiomixer ─ caps ─ webrtcechoprobe ─ convert ─ sink
//   (one per stream of a peer connection)  ┘

class VoiceOutput {
public:
    // The process's output while anyone holds it; made on first use, gone with its last holder
    // (the output device is given back then). nullptr when the elements are missing.
    static std::shared_ptr<VoiceOutput> get()
    {
        static std::mutex mutex;
        static std::weak_ptr<VoiceOutput> current;
        std::lock_guard lock(mutex);
        if (auto out = current.lock()) return out;
        std::shared_ptr<VoiceOutput> out(new VoiceOutput);
        if (!out->m_pipe) return nullptr;
        current = out;
        return out;
    }

    ~VoiceOutput()
    {
        if (!m_pipe) return;
        gst_element_set_state(m_pipe, GST_STATE_NULL);
        gst_object_unref(m_pipe);
    }

    const std::string& probeName() const { return m_probeName; }

    // The probe serves one echo canceller at a time; a second microphone gets none.
    bool claimProbe()
    {
        std::lock_guard lock(m_mutex);
        if (m_probeClaimed) return false;
        m_probeClaimed = true;
        return true;
    }
    void releaseProbe()
    {
        std::lock_guard lock(m_mutex);
        m_probeClaimed = false;
    }

    // A new input: the inter channel an interaudiosink plays into; empty when it could not be
    // made. Any thread.
    std::string addStream()
    {
        std::lock_guard lock(m_mutex);
        const std::string channel = m_probeName + "-in" + std::to_string(++m_streams);
        GstElement* src = make("interaudiosrc");
        GstElement* convert = make("audioconvert");
        GstElement* resample = make("audioresample");
        if (!src || !convert || !resample) {
            for (auto* e : {src, convert, resample})
                if (e) gst_object_unref(e);
            return {};
        }
        g_object_set(src, "channel", channel.c_str(), nullptr);
        GstElement* bin = gst_bin_new(nullptr);
        gst_bin_add_many(GST_BIN(bin), src, convert, resample, nullptr);
        gst_element_link_many(src, convert, resample, nullptr);
        GstPad* out = gst_element_get_static_pad(resample, "src");
        gst_element_add_pad(bin, gst_ghost_pad_new("src", out));
        gst_object_unref(out);
        gst_bin_add(GST_BIN(m_pipe), bin);
        GstPad* mixerPad = gst_element_request_pad_simple(m_mixer, "sink_%u");
        GstPad* binPad = gst_element_get_static_pad(bin, "src");
        gst_pad_link(binPad, mixerPad);
        gst_object_unref(binPad);
        gst_element_sync_state_with_parent(bin);
        m_inputs[channel] = {bin, mixerPad};
        return channel;
    }

    void removeStream(const std::string& channel)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_inputs.find(channel);
        if (it == m_inputs.end()) return;
        auto [bin, mixerPad] = it->second;
        m_inputs.erase(it);
        gst_element_set_state(bin, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipe), bin);
        gst_element_release_request_pad(m_mixer, mixerPad);
        gst_object_unref(mixerPad);
    }

private:
    VoiceOutput()
    {
        static std::atomic<int> counter{0};
        m_probeName = "wdn-echo-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        std::vector<GstElement*> chain{m_mixer = make("audiomixer"), make("capsfilter"),
                                       gst_element_factory_make("webrtcechoprobe", m_probeName.c_str()), make("audioconvert"),
                                       make("audioresample"), make("autoaudiosink")};
        GstElement* silence = make("audiotestsrc");
        if (!silence || std::any_of(chain.begin(), chain.end(), [](GstElement* e) { return !e; })) {
            if (!chain[2]) qWarning("rtc: webrtcechoprobe is missing (GStreamer bad plugins): calls play without echo cancellation");
            for (auto* e : chain)
                if (e) gst_object_unref(e);
            if (silence) gst_object_unref(silence);
            m_mixer = nullptr;
            return;
        }
        // The probe and the cancellers take 48 kHz 16-bit sound.
        setCaps(chain[1], gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved"));
        // Silence keeps the mixer, and so the probe, going while no stream plays.
        g_object_set(silence, "is-live", TRUE, "wave", 4, nullptr);
        m_pipe = gst_pipeline_new(nullptr);
        for (auto* e : chain) gst_bin_add(GST_BIN(m_pipe), e);
        gst_bin_add(GST_BIN(m_pipe), silence);
        for (size_t i = 0; i + 1 < chain.size(); ++i) gst_element_link(chain[i], chain[i + 1]);
        gst_element_link(silence, m_mixer);
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipe));
        gst_bus_set_sync_handler(
            bus,
            [](GstBus*, GstMessage* msg, gpointer) {
                if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
                    GError* err = nullptr;
                    gst_message_parse_error(msg, &err, nullptr);
                    qWarning("rtc: call output: %s", err ? err->message : "?");
                    if (err) g_error_free(err);
                }
                gst_message_unref(msg);
                return GST_BUS_DROP;
            },
            nullptr, nullptr);
        gst_object_unref(bus);
        if (gst_element_set_state(m_pipe, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            qWarning("rtc: the call output did not start");
    }

    std::mutex m_mutex;
    GstElement* m_pipe = nullptr;
    GstElement* m_mixer = nullptr;
    std::string m_probeName;
    bool m_probeClaimed = false;
    int m_streams = 0;
    std::map<std::string, std::pair<GstElement*, GstPad*>> m_inputs;  // channel: bin, mixer pad
};

}  // namespace wdn::rtc::gst
