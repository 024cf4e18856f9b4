#pragma once

#include "gst_common.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace wdn::rtc::gst {

// Where each piece of a stream's sound goes on the calls' output: a fixed cushion ahead of the
// output's clock at the first piece, then on from the sample count, so the mixer sees one
// unbroken stream while pieces come a little early or late. The sender's clock never runs quite
// at the output's pace: the piece is stretched or squeezed by up to kMaxCorrection, steered by
// how far ahead pieces come on average, so the cushion stays near its size without a break. It
// starts again one cushion ahead (at most one click) only when a piece comes too late to play,
// as after a pause of the sender, and drops pieces that would pile up beyond the cushion.
class VoiceCushion {
public:
    static constexpr int kRate = 48000;
    // Covers a stream held up to about 50 ms (a busy machine) with room for the mixer.
    static constexpr GstClockTime kLead = 60 * GST_MSECOND;
    static constexpr GstClockTime kMaxLead = kLead + 60 * GST_MSECOND;
    // About a sixth of a semitone at most; clocks are a fraction of that apart.
    static constexpr double kMaxCorrection = 0.02;

    struct Placement {
        bool play = false;
        GstClockTime pts = GST_CLOCK_TIME_NONE;
        GstClockTime duration = 0;
        bool restart = false;  // not contiguous with the piece before
        uint64_t samples = 0;  // what the piece becomes
        double phase = 0;      // where its first sample is read, from the piece's first (from -1: after the last piece's last)
        double step = 1;       // samples read per sample played
    };
    // A piece of `samples` samples arriving at the output's running time `now`.
    Placement place(GstClockTime now, uint64_t samples);
    // The piece `in` of n samples as placed, into p.samples samples at `out`; `last` is the last
    // sample of the piece before.
    static void stretch(const int16_t* in, size_t n, int16_t last, const Placement& p, int16_t* out);

    uint64_t restarts() const { return m_restarts; }
    uint64_t dropped() const { return m_dropped; }
    double correction() const { return m_step - 1; }
    // How far ahead of the output pieces have come lately, on average.
    double leadSeconds() const { return m_lead; }

private:
    GstClockTime at(uint64_t count) const { return m_base + gst_util_uint64_scale(count, GST_SECOND, kRate); }

    bool m_started = false;
    GstClockTime m_base = 0;  // running time of the first sample since the last start
    uint64_t m_count = 0;     // samples placed since then
    uint64_t m_restarts = 0;
    uint64_t m_dropped = 0;
    double m_phase = 0;
    double m_step = 1;
    double m_lead = 0;
};

// The calls' sound output: what every voice call plays is mixed here and passes the echo probe
// that the microphones' echo cancellers read, then plays on the default output. A canceller
// can only take out what it hears, so all of it goes through one probe, however many peers.
//
//   silence ───────────────────────────────┐
//   app source (one per stream of a peer) ─┤ audiomixer ─ caps ─ webrtcechoprobe ─ convert ─ sink
//
// Each stream ends in its peer's pipeline in an app sink whose pieces are handed over and
// placed by a VoiceCushion on this pipeline's clock.
class VoiceOutput {
public:
    // The process's output while anyone holds it; made on first use, gone with its last holder
    // (the output device is given back then). nullptr when the elements are missing.
    static std::shared_ptr<VoiceOutput> get();
    ~VoiceOutput();

    const std::string& probeName() const { return m_probeName; }

    // The probe serves one echo canceller at a time; a second microphone gets none.
    bool claimProbe();
    void releaseProbe();

    // A new input. `sink` (floating, for the stream's own pipeline) takes decoded sound in any
    // format; `id` takes the input out again. Empty when it could not be made. Any thread.
    struct Stream {
        int id = 0;
        GstElement* sink = nullptr;
    };
    Stream addStream();
    // Any thread but this output's streaming threads. The stream's sink may go on running:
    // what it gets from then on is dropped.
    void removeStream(int id);

    // For tests and logs: the inputs now, and over the output's life the pieces placed after a
    // restart, dropped beyond the cushion, and pushed out of a full queue.
    struct Counts {
        int inputs = 0;
        uint64_t restarts = 0;
        uint64_t dropped = 0;
        uint64_t overflowed = 0;
        uint64_t waited = 0;  // not placed while the sound device's stream did not yet play
    };
    Counts counts() const;
    bool playing() const { return m_feed.running; }  // the sound device's stream plays the output
    GstElement* pipeline() const { return m_pipe; }

    struct Input;

    // Whether the sound device's stream plays the output yet, from when it takes its pieces.
    struct Feed {
        std::atomic<bool> running{false};
        std::atomic<GstClockTime> lastAt{GST_CLOCK_TIME_NONE};
        std::atomic<GstClockTime> runSince{GST_CLOCK_TIME_NONE};
        void fed(GstClockTime now);  // the device's streaming thread
    };

private:
    VoiceOutput();

    mutable std::mutex m_mutex;
    GstElement* m_pipe = nullptr;
    GstElement* m_mixer = nullptr;
    std::string m_probeName;
    bool m_probeClaimed = false;
    int m_streams = 0;
    struct Entry {
        std::shared_ptr<Input> input;
        GstElement* src;
        GstPad* mixerPad;
    };
    std::map<int, Entry> m_inputs;
    Counts m_gone;  // of inputs removed
    Feed m_feed;
};

}  // namespace wdn::rtc::gst
