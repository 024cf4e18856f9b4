#pragma once

#include "gst_voice_handover.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace wdn::rtc::gst {

// The calls' sound output: what every voice call plays is mixed here and passes the echo probe
// that the microphones' echo cancellers read, then plays on the default output. A canceller
// can only take out what it hears, so all of it goes through one probe, however many peers.
//
//   silence ───────────────────────────────┐
//   app source (one per stream of a peer) ─┤ audiomixer ─ caps ─ webrtcechoprobe ─ audioconvert ─
//                                                                      audioresample ─ autoaudiosink
//
// Each stream ends in its peer's pipeline in a VoiceHandOver's sink (audioconvert ─ audioresample ─
// app sink); its pieces, placed and stretched to this output's clock, play from its source on the mixer.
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
    bool playing() const { return m_device.running; }  // the sound device's stream plays the output
    GstElement* pipeline() const { return m_pipe; }

    // Whether the sound device's stream plays the output yet, from when it takes its pieces.
    struct DevicePlayback {
        std::atomic<bool> running{false};
        std::atomic<GstClockTime> lastAt{GST_CLOCK_TIME_NONE};
        std::atomic<GstClockTime> runSince{GST_CLOCK_TIME_NONE};
        void fed(GstClockTime now);  // the device's streaming thread
    };

private:
    VoiceOutput();

    // Set in the constructor, then only read.
    GstElement* m_pipe = nullptr;
    GstElement* m_mixer = nullptr;
    std::string m_probeName;
    // Guards m_probeClaimed, m_lastStreamId, m_inputs and m_gone; never held while an input's
    // elements are added, started or stopped (a removal holds it only while the input's hand-over
    // places the piece under way, which takes no lock of the output).
    mutable std::mutex m_mutex;
    bool m_probeClaimed = false;
    int m_lastStreamId = 0;
    struct Entry {
        std::shared_ptr<VoiceHandOver> input;
        GstElement* src = nullptr;
        GstPad* mixerPad = nullptr;
    };
    std::map<int, Entry> m_inputs;
    Counts m_gone;  // of inputs removed
    DevicePlayback m_device;  // atomics: the device's streaming thread writes it
};

}  // namespace wdn::rtc::gst
