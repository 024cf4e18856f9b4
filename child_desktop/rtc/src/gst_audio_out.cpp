// The calls' sound output (gst_audio_out.h).

#include "gst_audio_out.h"

#include <QDebug>

#include <algorithm>
#include <vector>
#include <unistd.h>

namespace wdn::rtc::gst {

namespace {

constexpr GstClockTime kMixerRoom = 40 * GST_MSECOND;

}  // namespace

// A sound device's stream takes a while to start (about a second on a sound server): it plays
// once it has taken the output's pieces this long, none of them further apart than the gap.
constexpr GstClockTime kFedGap = 250 * GST_MSECOND;
constexpr GstClockTime kFedRun = 300 * GST_MSECOND;

void VoiceOutput::DevicePlayback::fed(GstClockTime now)
{
    if (running) return;
    const GstClockTime last = lastAt.load();
    if (!GST_CLOCK_TIME_IS_VALID(last) || now > last + kFedGap) runSince = now;
    lastAt = now;
    if (now >= runSince.load() + kFedRun) running = true;
}

std::shared_ptr<VoiceOutput> VoiceOutput::get()
{
    static std::mutex mutex;  // guards current; no streaming thread takes it
    static std::weak_ptr<VoiceOutput> current;
    std::lock_guard lock(mutex);
    if (auto out = current.lock()) return out;
    std::shared_ptr<VoiceOutput> out(new VoiceOutput);
    if (!out->m_pipe) return nullptr;
    current = out;
    return out;
}

VoiceOutput::VoiceOutput()
{
    static std::atomic<int> counter{0};
    m_probeName = "wdn-echo-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    std::vector<GstElement*> chain{m_mixer = make("audiomixer"), make("capsfilter"),
                                   gst_element_factory_make("webrtcechoprobe", m_probeName.c_str()), make("audioconvert"),
                                   make("audioresample"), make("autoaudiosink")};
    GstElement* silence = make("audiotestsrc");
    if (!silence || std::any_of(chain.begin(), chain.end(), [](GstElement* e) { return !e; })) {
        if (!chain[2]) qWarning("rtc: webrtcechoprobe is missing (GStreamer bad plugins): calls play without echo cancellation");
        dropAll(chain);
        dropAll({silence});
        m_mixer = nullptr;
        return;
    }
    setCaps(chain[1], gst_caps_from_string(VoiceHandOver::kCaps));
    // The mixer takes a stream's pieces only this far ahead of what it mixes: with less, the
    // source's thread, woken for each piece as room comes, can be too late on a busy machine
    // and the mixer plays on without the stream (a break), though the piece was there in time.
    g_object_set(m_mixer, "latency", kMixerRoom, nullptr);
    // Silence keeps the mixer, and so the probe, going while no stream plays.
    gst_util_set_object_arg(G_OBJECT(silence), "wave", "silence");
    g_object_set(silence, "is-live", TRUE, nullptr);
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
    // Silence goes to the device as sound, not as a gap it skips: its stream starts with the
    // output, not with the first call's first words.
    GstPad* mixed = gst_element_get_static_pad(m_mixer, "src");
    gst_pad_add_probe(
        mixed, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer) {
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_GAP)) {
                buffer = gst_buffer_make_writable(buffer);
                GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_GAP);
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
            }
            return GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(mixed);
    // When the sound device takes each piece, on this pipeline's clock.
    GstPad* devicePad = gst_element_get_static_pad(chain.back(), "sink");
    gst_pad_add_probe(
        devicePad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* pad, GstPadProbeInfo*, gpointer data) {
            GstElement* element = GST_PAD_PARENT(pad) ? GST_ELEMENT(GST_PAD_PARENT(pad)) : nullptr;
            if (GstClock* clock = element ? gst_element_get_clock(element) : nullptr) {
                const GstClockTime now = gst_clock_get_time(clock), base = gst_element_get_base_time(element);
                gst_object_unref(clock);
                if (GST_CLOCK_TIME_IS_VALID(now) && now >= base) static_cast<DevicePlayback*>(data)->fed(now - base);
            }
            return GST_PAD_PROBE_OK;
        },
        &m_device, nullptr);
    gst_object_unref(devicePad);
    if (gst_element_set_state(m_pipe, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        qWarning("rtc: the call output did not start");
}

VoiceOutput::~VoiceOutput()
{
    if (!m_pipe) return;
    for (auto& [id, entry] : m_inputs) entry.input->detach();
    gst_element_set_state(m_pipe, GST_STATE_NULL);
    for (auto& [id, entry] : m_inputs) {
        gst_object_unref(entry.mixerPad);
        gst_object_unref(entry.src);
    }
    gst_object_unref(m_pipe);
}

bool VoiceOutput::claimProbe()
{
    std::lock_guard lock(m_mutex);
    if (m_probeClaimed) return false;
    m_probeClaimed = true;
    return true;
}

void VoiceOutput::releaseProbe()
{
    std::lock_guard lock(m_mutex);
    m_probeClaimed = false;
}

VoiceOutput::Stream VoiceOutput::addStream()
{
    if (!m_pipe) return {};
    auto input = std::make_shared<VoiceHandOver>(&m_device.running);
    GstElement* src = input->makeSource();
    GstElement* sink = VoiceHandOver::makeSink([input](GstBuffer* buffer) { input->take(buffer); });
    if (!src || !sink) {
        dropAll({src, sink});
        return {};
    }
    gst_bin_add(GST_BIN(m_pipe), src);
    gst_object_ref(src);
    GstPad* mixerPad = gst_element_request_pad_simple(m_mixer, "sink_%u");
    GstPad* out = gst_element_get_static_pad(src, "src");
    gst_pad_link(out, mixerPad);
    gst_object_unref(out);
    gst_element_sync_state_with_parent(src);
    std::lock_guard lock(m_mutex);
    const int id = ++m_lastStreamId;
    m_inputs[id] = {input, src, mixerPad};
    return {id, sink};
}

void VoiceOutput::removeStream(int id)
{
    Entry entry;
    VoiceHandOver::Counts c;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_inputs.find(id);
        if (it == m_inputs.end()) return;
        entry = it->second;
        m_inputs.erase(it);
        // A piece under way is placed before this returns; what comes after is dropped.
        entry.input->detach();
        c = entry.input->counts();
        m_gone.restarts += c.restarts;
        m_gone.dropped += c.dropped;
        m_gone.overflowed += c.overflowed;
        m_gone.waited += c.waited;
    }
    if (c.restarts || c.dropped || c.overflowed)
        qInfo("rtc: a call's sound left the output after %llu restarts, %llu pieces dropped beyond the cushion, %llu "
              "pushed out of a full queue",
              static_cast<unsigned long long>(c.restarts), static_cast<unsigned long long>(c.dropped),
              static_cast<unsigned long long>(c.overflowed));
    // Stopped without the lock: the source's thread may be reading the counts. A push under way,
    // or the next, comes back "flushing" and the source stops without an error; it cannot stay
    // waiting for room in the mixer while it is stopped.
    gst_pad_send_event(entry.mixerPad, gst_event_new_flush_start());
    gst_element_set_state(entry.src, GST_STATE_NULL);
    gst_element_release_request_pad(m_mixer, entry.mixerPad);
    gst_object_unref(entry.mixerPad);
    gst_bin_remove(GST_BIN(m_pipe), entry.src);
    gst_object_unref(entry.src);
}

VoiceOutput::Counts VoiceOutput::counts() const
{
    std::lock_guard lock(m_mutex);
    Counts c = m_gone;
    c.inputs = static_cast<int>(m_inputs.size());
    for (const auto& [id, entry] : m_inputs) {
        const auto i = entry.input->counts();
        c.restarts += i.restarts;
        c.dropped += i.dropped;
        c.overflowed += i.overflowed;
        c.waited += i.waited;
    }
    return c;
}

}  // namespace wdn::rtc::gst
