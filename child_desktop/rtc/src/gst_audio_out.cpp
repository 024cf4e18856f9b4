// The calls' sound output (gst_audio_out.h).

#include "gst_audio_out.h"

#include <QDebug>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <unistd.h>

namespace wdn::rtc::gst {

namespace {

// What the probe and the cancellers take.
constexpr char kVoiceCaps[] = "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved";
constexpr int kBytesPerSample = 2;
// A stream's queue on the output holds at most this much; beyond it the oldest goes. The
// cushion keeps it far below while the output plays.
constexpr GstClockTime kMixerRoom = 40 * GST_MSECOND;
constexpr guint64 kQueueBytes = VoiceCushion::kRate * kBytesPerSample / 2;  // 0.5 s

void dropAll(std::initializer_list<GstElement*> elements)
{
    for (auto* e : elements)
        if (e) gst_object_unref(gst_object_ref_sink(e));
}

}  // namespace

// The average lead follows the pieces' over about half a second; the correction is 2 % for
// 20 ms off the cushion, so a 1 % drift settles 10 ms from it.
constexpr double kLeadSmoothing = 0.5;
constexpr double kCorrectionPerSecond = 1.0;

VoiceCushion::Placement VoiceCushion::place(GstClockTime now, uint64_t samples)
{
    Placement p;
    GstClockTime next = at(m_count);
    const double cushion = static_cast<double>(kLead) / GST_SECOND;
    if (!m_started || next < now) {
        if (m_started) ++m_restarts;
        m_started = true;
        m_base = now + kLead;
        m_count = 0;
        next = m_base;
        p.restart = true;
        m_phase = 0;
        m_step = 1;
        m_lead = cushion;
    } else if (next > now + kMaxLead) {
        ++m_dropped;
        return p;
    } else {
        const double lead = static_cast<double>(next - now) / GST_SECOND;
        m_lead += std::min(1.0, static_cast<double>(samples) / kRate / kLeadSmoothing) * (lead - m_lead);
        m_step = 1 + std::clamp(kCorrectionPerSecond * (m_lead - cushion), -kMaxCorrection, kMaxCorrection);
    }
    if (samples == 0) return p;
    p.play = true;
    p.phase = m_phase;
    p.step = m_step;
    // Every position up to the piece's last sample, the one after it carried into the next piece.
    const double last = static_cast<double>(samples - 1);
    p.samples = m_phase <= last ? static_cast<uint64_t>(std::floor((last - m_phase) / m_step)) + 1 : 0;
    m_phase += static_cast<double>(p.samples) * m_step - static_cast<double>(samples);
    p.pts = next;
    m_count += p.samples;
    p.duration = at(m_count) - next;
    return p;
}

void VoiceCushion::stretch(const int16_t* in, size_t n, int16_t last, const Placement& p, int16_t* out)
{
    for (uint64_t k = 0; k < p.samples; ++k) {
        const double at = p.phase + static_cast<double>(k) * p.step;
        const double whole = std::floor(at);
        const auto i = static_cast<ptrdiff_t>(whole);
        const double a = i < 0 ? last : in[std::min<ptrdiff_t>(i, static_cast<ptrdiff_t>(n) - 1)];
        const double b = in[std::clamp<ptrdiff_t>(i + 1, 0, static_cast<ptrdiff_t>(n) - 1)];
        out[k] = static_cast<int16_t>(std::lround(a + (at - whole) * (b - a)));
    }
}

// A sound device's stream takes a while to start (about a second on a sound server): it plays
// once it has taken the output's pieces this long, none of them further apart than the gap.
constexpr GstClockTime kFedGap = 250 * GST_MSECOND;
constexpr GstClockTime kFedRun = 300 * GST_MSECOND;

struct VoiceOutput::Input {
    std::mutex mutex;
    GstElement* src = nullptr;  // the app source on the output, held while the input is there
    const Feed* feed = nullptr;  // the output's, valid while src is set
    VoiceCushion cushion;
    uint64_t overflowed = 0;
    uint64_t waited = 0;
    int16_t last = 0;  // the last sample taken

    // A piece of decoded sound from the stream's pipeline (its streaming thread).
    void take(GstBuffer* buffer)
    {
        const gsize size = gst_buffer_get_size(buffer);
        if (size < kBytesPerSample) return;
        std::lock_guard lock(mutex);
        if (!src) return;
        GstClock* clock = gst_element_get_clock(src);
        if (!clock) return;  // the output is not playing yet
        const GstClockTime clockNow = gst_clock_get_time(clock);
        gst_object_unref(clock);
        const GstClockTime base = gst_element_get_base_time(src);
        if (!GST_CLOCK_TIME_IS_VALID(clockNow) || clockNow < base) return;
        const GstClockTime now = clockNow - base;
        // Until the sound device's stream plays, a queue would only fill up and go out in a
        // burst: pieces before then are let go, and the cushion starts once it plays.
        if (!feed->running) {
            cushion = VoiceCushion{};
            ++waited;
            return;
        }
        const gsize samples = size / kBytesPerSample;
        const auto place = cushion.place(now, samples);
        if (!place.play || !place.samples) return;
        GstMapInfo in;
        if (!gst_buffer_map(buffer, &in, GST_MAP_READ)) return;
        const auto* from = reinterpret_cast<const int16_t*>(in.data);
        GstBuffer* out = gst_buffer_new_allocate(nullptr, place.samples * kBytesPerSample, nullptr);
        GstMapInfo map;
        gst_buffer_map(out, &map, GST_MAP_WRITE);
        VoiceCushion::stretch(from, samples, last, place, reinterpret_cast<int16_t*>(map.data));
        gst_buffer_unmap(out, &map);
        last = from[samples - 1];
        gst_buffer_unmap(buffer, &in);
        if (gst_app_src_get_current_level_bytes(GST_APP_SRC(src)) + gst_buffer_get_size(out) > kQueueBytes) ++overflowed;
        GST_BUFFER_PTS(out) = place.pts;
        GST_BUFFER_DTS(out) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DURATION(out) = place.duration;
        if (place.restart) GST_BUFFER_FLAG_SET(out, GST_BUFFER_FLAG_DISCONT);
        gst_app_src_push_buffer(GST_APP_SRC(src), out);
    }
};

void VoiceOutput::Feed::fed(GstClockTime now)
{
    if (running) return;
    const GstClockTime last = lastAt.load();
    if (!GST_CLOCK_TIME_IS_VALID(last) || now > last + kFedGap) runSince = now;
    lastAt = now;
    if (now >= runSince.load() + kFedRun) running = true;
}

std::shared_ptr<VoiceOutput> VoiceOutput::get()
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
        for (auto* e : chain) dropAll({e});
        dropAll({silence});
        m_mixer = nullptr;
        return;
    }
    setCaps(chain[1], gst_caps_from_string(kVoiceCaps));
    // The mixer takes a stream's pieces only this far ahead of what it mixes: with less, the
    // source's thread, woken for each piece as room comes, can be too late on a busy machine
    // and the mixer plays on without the stream (a break), though the piece was there in time.
    g_object_set(m_mixer, "latency", kMixerRoom, nullptr);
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
                if (GST_CLOCK_TIME_IS_VALID(now) && now >= base) static_cast<Feed*>(data)->fed(now - base);
            }
            return GST_PAD_PROBE_OK;
        },
        &m_feed, nullptr);
    gst_object_unref(devicePad);
    if (gst_element_set_state(m_pipe, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        qWarning("rtc: the call output did not start");
}

VoiceOutput::~VoiceOutput()
{
    if (!m_pipe) return;
    for (auto& [id, entry] : m_inputs) {
        std::lock_guard lock(entry.input->mutex);
        entry.input->src = nullptr;
    }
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
    std::lock_guard lock(m_mutex);
    if (!m_pipe) return {};
    GstElement* src = make("appsrc");
    GstElement* convert = make("audioconvert");
    GstElement* resample = make("audioresample");
    GstElement* sink = make("appsink");
    if (!src || !convert || !resample || !sink) {
        dropAll({src, convert, resample, sink});
        return {};
    }
    GstCaps* caps = gst_caps_from_string(kVoiceCaps);
    // Live, stamped here; never blocks the stream's thread: a full queue loses its oldest.
    g_object_set(src, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, "block", FALSE,
                 "max-bytes", kQueueBytes, "min-latency", G_GINT64_CONSTANT(0), nullptr);
    gst_util_set_object_arg(G_OBJECT(src), "leaky-type", "downstream");
    // In step with its own pipeline's clock, as its own output would play it: the jitter buffer's
    // wait for a lost or late packet stays hidden in that pipeline's latency.
    g_object_set(sink, "caps", caps, "sync", TRUE, "async", FALSE, "emit-signals", FALSE, "enable-last-sample", FALSE, nullptr);
    gst_caps_unref(caps);
    auto input = std::make_shared<Input>();
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer data) {
        GstSample* sample = gst_app_sink_pull_sample(appsink);
        if (!sample) return GST_FLOW_OK;
        if (GstBuffer* buffer = gst_sample_get_buffer(sample)) (*static_cast<std::shared_ptr<Input>*>(data))->take(buffer);
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Input>(input),
                               [](gpointer d) { delete static_cast<std::shared_ptr<Input>*>(d); });
    GstElement* bin = gst_bin_new(nullptr);
    gst_bin_add_many(GST_BIN(bin), convert, resample, sink, nullptr);
    gst_element_link_many(convert, resample, sink, nullptr);
    GstPad* in = gst_element_get_static_pad(convert, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", in));
    gst_object_unref(in);

    gst_bin_add(GST_BIN(m_pipe), src);
    input->src = GST_ELEMENT(gst_object_ref(src));
    input->feed = &m_feed;
    GstPad* mixerPad = gst_element_request_pad_simple(m_mixer, "sink_%u");
    GstPad* out = gst_element_get_static_pad(src, "src");
    gst_pad_link(out, mixerPad);
    gst_object_unref(out);
    gst_element_sync_state_with_parent(src);
    const int id = ++m_streams;
    m_inputs[id] = {input, src, mixerPad};
    return {id, bin};
}

void VoiceOutput::removeStream(int id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_inputs.find(id);
    if (it == m_inputs.end()) return;
    const Entry entry = it->second;
    m_inputs.erase(it);
    {
        std::lock_guard inputLock(entry.input->mutex);
        entry.input->src = nullptr;
        m_gone.restarts += entry.input->cushion.restarts();
        m_gone.dropped += entry.input->cushion.dropped();
        m_gone.overflowed += entry.input->overflowed;
        m_gone.waited += entry.input->waited;
        const auto& c = entry.input->cushion;
        if (c.restarts() || c.dropped() || entry.input->overflowed)
            qInfo("rtc: a call's sound left the output after %llu restarts, %llu pieces dropped beyond the cushion, %llu "
                  "pushed out of a full queue",
                  static_cast<unsigned long long>(c.restarts()), static_cast<unsigned long long>(c.dropped()),
                  static_cast<unsigned long long>(entry.input->overflowed));
    }
    // A push under way, or the next, comes back "flushing" and the source stops without an
    // error; it cannot stay waiting for room in the mixer while it is stopped.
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
        std::lock_guard inputLock(entry.input->mutex);
        c.restarts += entry.input->cushion.restarts();
        c.dropped += entry.input->cushion.dropped();
        c.overflowed += entry.input->overflowed;
        c.waited += entry.input->waited;
    }
    return c;
}

}  // namespace wdn::rtc::gst
