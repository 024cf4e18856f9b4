// Voice handed from one pipeline to another (gst_voice_handover.h).

#include "gst_voice_handover.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace wdn::rtc::gst {

namespace {

constexpr int kBytesPerSample = 2;
// A hand-over's queue holds at most this much; beyond it the oldest goes. The cushion keeps it
// far below while the taking side plays.
constexpr guint64 kQueueBytes = VoiceCushion::kRate * kBytesPerSample / 2;  // 0.5 s

}  // namespace

// The average lead follows the pieces' over about half a second; the correction is 2 % for
// 20 ms off the cushion, so a 1 % drift settles 10 ms from it.
constexpr double kLeadSmoothing = 0.5;
constexpr double kCorrectionPerSecond = 1.0;

VoiceCushion::VoiceCushion() = default;

VoiceCushion::~VoiceCushion()
{
    if (m_filter) gst_audio_resampler_free(m_filter);
}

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
    int64_t step = std::llround(m_step * kPositionUnits);
    // GStreamer 1.22's resampler, run at a variable rate, reads from the wrong place while its two
    // rates are equal (the sound jumps on entering and leaving a piece so stretched): a step of
    // exactly one is taken one unit shorter, a stretch of 2e-6 the steering takes in its stride.
#if GST_CHECK_VERSION(1, 23, 0)
#pragma message("rtc: a call's sound is never stretched by exactly one for a fault of GStreamer 1.22's resampler: check whether this version still has it")
#endif
    if (step == kPositionUnits) --step;
    p.step = static_cast<double>(step) / kPositionUnits;
    // Every position up to the piece's last sample, the one after it carried into the next piece.
    const auto last = static_cast<int64_t>(samples - 1) * kPositionUnits;
    p.samples = m_phase <= last ? static_cast<uint64_t>((last - m_phase) / step) + 1 : 0;
    m_phase += static_cast<int64_t>(p.samples) * step - static_cast<int64_t>(samples) * kPositionUnits;
    p.pts = next;
    m_count += p.samples;
    p.duration = at(m_count) - next;
    return p;
}

// The resampler starts at position 0 of the stream with half its filter on silence before it;
// another half of silence lets it give every position up to the last sample it has been given,
// as the placement counts them.
void VoiceCushion::startFilter()
{
    if (m_filter) gst_audio_resampler_free(m_filter);
    // Made for the largest squeeze, so its band ends below the output's Nyquist at every step;
    // an exact phase divider, so a change of step never moves the position.
    const int widest = static_cast<int>(std::lround(kPositionUnits * (1 + kMaxCorrection)));
    GstStructure* options = gst_structure_new_empty("voice-stretch");
    gst_audio_resampler_options_set_quality(GST_AUDIO_RESAMPLER_METHOD_KAISER, GST_AUDIO_RESAMPLER_QUALITY_DEFAULT, widest,
                                            kPositionUnits, options);
    gst_structure_set(options, GST_AUDIO_RESAMPLER_OPT_FILTER_MODE, GST_TYPE_AUDIO_RESAMPLER_FILTER_MODE,
                      GST_AUDIO_RESAMPLER_FILTER_MODE_INTERPOLATED, GST_AUDIO_RESAMPLER_OPT_MAX_PHASE_ERROR, G_TYPE_DOUBLE,
                      0.0, nullptr);
    m_filter = gst_audio_resampler_new(GST_AUDIO_RESAMPLER_METHOD_KAISER, GST_AUDIO_RESAMPLER_FLAG_VARIABLE_RATE,
                                       GST_AUDIO_FORMAT_F32, 1, widest, kPositionUnits, options);
    gst_structure_free(options);
    gpointer none[1] = {nullptr};
    gst_audio_resampler_resample(m_filter, nullptr, gst_audio_resampler_get_max_latency(m_filter), none, 0);
    m_filterLost = false;
}

void VoiceCushion::stretch(const int16_t* in, size_t n, const Placement& p, int16_t* out)
{
    if (!m_filter || p.restart || m_filterLost) startFilter();
    gst_audio_resampler_update(m_filter, static_cast<int>(std::lround(p.step * kPositionUnits)), kPositionUnits, nullptr);
    m_in.assign(in, in + n);
    const gsize ready = gst_audio_resampler_get_out_frames(m_filter, n);
    const gsize made = std::min<gsize>(ready, p.samples);
    m_out.resize(made);
    gpointer from[1] = {m_in.data()}, to[1] = {m_out.data()};
    gst_audio_resampler_resample(m_filter, from, n, to, made);
    for (gsize k = 0; k < made; ++k) out[k] = static_cast<int16_t>(std::clamp(std::lround(m_out[k]), -32768L, 32767L));
    // Both count alike, so they part only when a placed piece was not stretched: what is missing
    // holds the last sample, and both start afresh at the next piece's first sample.
    std::fill(out + made, out + p.samples, made ? out[made - 1] : 0);
    m_filterLost = ready != p.samples;
    if (m_filterLost) m_phase = 0;
}

VoiceHandOver::VoiceHandOver(const std::atomic<bool>* ready) : m_ready(ready)
{
    g_weak_ref_init(&m_src, nullptr);
}

VoiceHandOver::~VoiceHandOver()
{
    g_weak_ref_clear(&m_src);
}

GstElement* VoiceHandOver::makeSource()
{
    GstElement* src = make("appsrc");
    if (!src) return nullptr;
    GstCaps* caps = gst_caps_from_string(kCaps);
    // Live, stamped here; never blocks the making side's thread: a full queue loses its oldest.
    g_object_set(src, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, "block", FALSE,
                 "max-bytes", kQueueBytes, "min-latency", G_GINT64_CONSTANT(0), nullptr);
    gst_caps_unref(caps);
    gst_util_set_object_arg(G_OBJECT(src), "leaky-type", "downstream");
    std::lock_guard lock(m_mutex);
    g_weak_ref_set(&m_src, src);
    return src;
}

void VoiceHandOver::detach()
{
    std::lock_guard lock(m_mutex);
    g_weak_ref_set(&m_src, nullptr);
}

bool VoiceHandOver::take(GstBuffer* buffer)
{
    std::lock_guard lock(m_mutex);
    auto* src = static_cast<GstElement*>(g_weak_ref_get(&m_src));
    if (!src) return false;
    const gsize size = gst_buffer_get_size(buffer);
    GstClock* clock = size >= kBytesPerSample ? gst_element_get_clock(src) : nullptr;
    // A source added to a playing pipeline has its clock at once but that pipeline's base time
    // only once it plays itself: placed before then, a piece would land hours ahead and every
    // later one would be dropped beyond the cushion.
    GST_OBJECT_LOCK(src);
    const bool playing = GST_STATE(src) == GST_STATE_PLAYING;
    GST_OBJECT_UNLOCK(src);
    const GstClockTime base = gst_element_get_base_time(src);
    const GstClockTime clockNow = clock ? gst_clock_get_time(clock) : GST_CLOCK_TIME_NONE;
    if (clock) gst_object_unref(clock);
    // Not playing yet: nothing to place it on.
    if (!playing || !GST_CLOCK_TIME_IS_VALID(clockNow) || clockNow < base) {
        gst_object_unref(src);
        return true;
    }
    const GstClockTime now = clockNow - base;
    // Until the taking side plays, a queue would only fill up and go out in a burst: pieces
    // before then are let go, and the cushion starts once it plays.
    if (m_ready && !*m_ready) {
        m_cushion.forgetPlace();
        ++m_waited;
        gst_object_unref(src);
        return true;
    }
    const gsize samples = size / kBytesPerSample;
    const auto place = m_cushion.place(now, samples);
    GstMapInfo in;
    if (!place.play || !gst_buffer_map(buffer, &in, GST_MAP_READ)) {
        gst_object_unref(src);
        return true;
    }
    const auto* from = reinterpret_cast<const int16_t*>(in.data);
    if (!place.samples) {
        // Stretched all the same: its end is the start of the next.
        m_cushion.stretch(from, samples, place, nullptr);
        gst_buffer_unmap(buffer, &in);
        gst_object_unref(src);
        return true;
    }
    GstBuffer* out = gst_buffer_new_allocate(nullptr, place.samples * kBytesPerSample, nullptr);
    GstMapInfo map;
    gst_buffer_map(out, &map, GST_MAP_WRITE);
    m_cushion.stretch(from, samples, place, reinterpret_cast<int16_t*>(map.data));
    gst_buffer_unmap(out, &map);
    gst_buffer_unmap(buffer, &in);
    if (gst_app_src_get_current_level_bytes(GST_APP_SRC(src)) + gst_buffer_get_size(out) > kQueueBytes) ++m_overflowed;
    GST_BUFFER_PTS(out) = place.pts;
    GST_BUFFER_DURATION(out) = place.duration;
    if (place.restart) GST_BUFFER_FLAG_SET(out, GST_BUFFER_FLAG_DISCONT);
    gst_app_src_push_buffer(GST_APP_SRC(src), out);
    gst_object_unref(src);
    return true;
}

GstElement* VoiceHandOver::makeSink(std::function<void(GstBuffer*)> give)
{
    GstElement* convert = make("audioconvert");
    GstElement* resample = make("audioresample");
    GstElement* sink = make("appsink");
    if (!convert || !resample || !sink) {
        for (auto* e : {convert, resample, sink})
            if (e) gst_object_unref(gst_object_ref_sink(e));
        return nullptr;
    }
    GstCaps* caps = gst_caps_from_string(kCaps);
    // In step with its own pipeline's clock, as its own output would play it: a call's jitter
    // buffer's wait for a lost or late packet stays hidden in that pipeline's latency.
    g_object_set(sink, "caps", caps, "sync", TRUE, "async", FALSE, "emit-signals", FALSE, "enable-last-sample", FALSE, nullptr);
    gst_caps_unref(caps);
    using Give = std::function<void(GstBuffer*)>;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer data) {
        GstSample* sample = gst_app_sink_pull_sample(appsink);
        if (!sample) return GST_FLOW_OK;
        if (GstBuffer* buffer = gst_sample_get_buffer(sample)) (*static_cast<Give*>(data))(buffer);
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new Give(std::move(give)),
                               [](gpointer d) { delete static_cast<Give*>(d); });
    GstElement* bin = gst_bin_new(nullptr);
    gst_bin_add_many(GST_BIN(bin), convert, resample, sink, nullptr);
    gst_element_link_many(convert, resample, sink, nullptr);
    GstPad* in = gst_element_get_static_pad(convert, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", in));
    gst_object_unref(in);
    return bin;
}

VoiceHandOver::Counts VoiceHandOver::counts() const
{
    std::lock_guard lock(m_mutex);
    return {m_cushion.restarts(), m_cushion.dropped(), m_overflowed, m_waited};
}

namespace {

// Guards feeds().
std::mutex& feedsMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, std::weak_ptr<VoiceFeed>>& feeds()
{
    static std::map<std::string, std::weak_ptr<VoiceFeed>> all;
    return all;
}

}  // namespace

std::shared_ptr<VoiceFeed> VoiceFeed::create(const std::string& name)
{
    std::shared_ptr<VoiceFeed> feed(new VoiceFeed(name));
    std::lock_guard lock(feedsMutex());
    feeds()[name] = feed;
    return feed;
}

VoiceFeed::~VoiceFeed()
{
    std::lock_guard lock(feedsMutex());
    auto it = feeds().find(m_name);
    if (it != feeds().end() && it->second.expired()) feeds().erase(it);
}

GstElement* VoiceFeed::reader(const std::string& name)
{
    std::shared_ptr<VoiceFeed> feed;
    {
        std::lock_guard lock(feedsMutex());
        auto it = feeds().find(name);
        if (it != feeds().end()) feed = it->second.lock();
    }
    if (!feed) return nullptr;
    auto handOver = std::make_shared<VoiceHandOver>();
    GstElement* src = handOver->makeSource();
    if (!src) return nullptr;
    std::lock_guard lock(feed->m_mutex);
    feed->m_readers.push_back(std::move(handOver));
    return src;
}

GstElement* VoiceFeed::makeSink()
{
    // The making pipeline may outlive the feed by a moment: it holds the feed only weakly.
    return VoiceHandOver::makeSink([self = weak_from_this()](GstBuffer* buffer) {
        if (auto feed = self.lock()) feed->give(buffer);
    });
}

void VoiceFeed::give(GstBuffer* buffer)
{
    std::lock_guard lock(m_mutex);
    // A reader whose source is gone is forgotten.
    std::erase_if(m_readers, [buffer](const std::shared_ptr<VoiceHandOver>& r) { return !r->take(buffer); });
}

}  // namespace wdn::rtc::gst
