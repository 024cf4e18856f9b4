#pragma once
// Voice handed from the pipeline that makes it to one that takes it in: a call's sound to the
// calls' output, the microphone to each peer connection.

#include "gst_common.h"

#include <gst/audio/audio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wdn::rtc::gst {

// Where each piece of a stream's sound goes on the taking pipeline's timeline: a fixed cushion
// ahead of its clock at the first piece, then on from the sample count, so it sees one unbroken
// stream while pieces come a little early or late. The making side's clock never runs quite at
// the taking side's pace: the piece is stretched or squeezed by up to kMaxCorrection, steered by
// how far ahead pieces come on average, so the cushion stays near its size without a break. It
// starts again one cushion ahead (at most one click) only when a piece comes too late to play,
// as after a pause of the sender, and drops pieces that would pile up beyond the cushion.
//
// The stretching is GStreamer's band-limited resampler run at a variable rate: a stretch by
// straight lines between samples would add images of every high tone (a hiss on sibilants).
// Positions are counted as it counts them (in 1/kPositionUnits of a sample), so each piece
// becomes exactly the samples placed; the filter delays the sound by half its length (under a
// millisecond).
class VoiceCushion {
public:
    static constexpr int kRate = 48000;
    // Covers a stream held up to about 50 ms (a busy machine) with room for the mixer.
    static constexpr GstClockTime kLead = 60 * GST_MSECOND;
    static constexpr GstClockTime kMaxLead = kLead + 60 * GST_MSECOND;
    // About a sixth of a semitone at most; clocks are a fraction of that apart.
    static constexpr double kMaxCorrection = 0.02;
    static constexpr int kPositionUnits = 480000;

    VoiceCushion();
    ~VoiceCushion();
    VoiceCushion(const VoiceCushion&) = delete;
    VoiceCushion& operator=(const VoiceCushion&) = delete;

    struct Placement {
        bool play = false;
        GstClockTime pts = GST_CLOCK_TIME_NONE;
        GstClockTime duration = 0;
        bool restart = false;  // not contiguous with the piece before
        uint64_t samples = 0;  // what the piece becomes
        double step = 1;       // samples read per sample played, a whole number of position units
    };
    // A piece of `samples` samples arriving at the output's running time `now`.
    Placement place(GstClockTime now, uint64_t samples);
    // The piece `in` of n samples, placed by the last place(), into p.samples samples at `out`.
    // Every piece placed to play must be stretched, in order: the filter carries each one's end
    // into the next.
    void stretch(const int16_t* in, size_t n, const Placement& p, int16_t* out);

    // Forgets where the stream stands: its next piece starts one cushion ahead, as the first did
    // (not counted as a restart). The counts stay.
    void forgetPlace() { m_started = false; }

    uint64_t restarts() const { return m_restarts; }
    uint64_t dropped() const { return m_dropped; }
    double correction() const { return m_step - 1; }
    // How far ahead of the output pieces have come lately, on average.
    double leadSeconds() const { return m_lead; }

private:
    GstClockTime at(uint64_t count) const { return m_base + gst_util_uint64_scale(count, GST_SECOND, kRate); }
    void startFilter();

    bool m_started = false;
    GstClockTime m_base = 0;  // running time of the first sample since the last start
    uint64_t m_count = 0;     // samples placed since then
    uint64_t m_restarts = 0;
    uint64_t m_dropped = 0;
    int64_t m_phase = 0;  // where the next sample played is read, in position units from the next piece's start
    double m_step = 1;
    double m_lead = 0;
    GstAudioResampler* m_filter = nullptr;
    bool m_filterLost = false;  // it could not give a piece's samples: start it afresh
    std::vector<float> m_in, m_out;
};

// One stream of voice handed over: an app sink at the end of the making pipeline gives its
// pieces, and each is placed by a VoiceCushion on the clock of the taking pipeline, where a live
// app source plays them. The making side keeps its own pace; the taking side sees one unbroken
// stream on its own clock.
class VoiceHandOver {
public:
    // What every hand-over carries, the format of the echo canceller and its probe.
    static constexpr char kCaps[] = "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved";

    // Pieces are let go while `ready` (when given) is false: the taking side could not play them.
    explicit VoiceHandOver(const std::atomic<bool>* ready = nullptr);
    ~VoiceHandOver();
    VoiceHandOver(const VoiceHandOver&) = delete;
    VoiceHandOver& operator=(const VoiceHandOver&) = delete;

    // The source for the taking pipeline (floating), fed until it is gone or detach().
    GstElement* makeSource();
    void detach();
    // A piece of decoded sound (the making pipeline's streaming thread); false once the source
    // is gone.
    bool take(GstBuffer* buffer);

    // A bin for the making pipeline, taking sound in any format and giving each piece, in the
    // hand-over's format, to `give` on its streaming thread.
    static GstElement* makeSink(std::function<void(GstBuffer*)> give);

    struct Counts {
        uint64_t restarts = 0;
        uint64_t dropped = 0;
        uint64_t overflowed = 0;  // pushed out of a full queue
        uint64_t waited = 0;      // let go while the taking side was not ready
    };
    Counts counts() const;

private:
    mutable std::mutex m_mutex;  // guards the fields below; each piece is placed with it held
    GWeakRef m_src;
    const std::atomic<bool>* m_ready;
    VoiceCushion m_cushion;
    uint64_t m_overflowed = 0;
    uint64_t m_waited = 0;
};

// A voice made once and taken by several pipelines, as one microphone by every peer connection:
// a hand-over for each. Found by name while it lives.
class VoiceFeed : public std::enable_shared_from_this<VoiceFeed> {
public:
    static std::shared_ptr<VoiceFeed> create(const std::string& name);
    ~VoiceFeed();
    // A new reader's source (floating), or nullptr when no feed has that name.
    static GstElement* reader(const std::string& name);
    // The bin that ends the making pipeline (floating).
    GstElement* makeSink();

private:
    explicit VoiceFeed(std::string name) : m_name(std::move(name)) {}
    void give(GstBuffer* buffer);

    std::string m_name;
    std::mutex m_mutex;  // guards m_readers
    std::vector<std::shared_ptr<VoiceHandOver>> m_readers;
};

}  // namespace wdn::rtc::gst
