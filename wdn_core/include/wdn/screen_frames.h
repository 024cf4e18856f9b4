#pragma once
// Cuts one JPEG picture of the screen into binary data-channel messages, each behind a
// 12-byte little-endian header (frame, index, count, width, height), so that a receiver can
// put the picture together again.
//
// Only the secure-desktop frame path of a Windows host sends these; the macOS product never
// calls split. Kept because it is part of the shared wire formats.

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace wdn {

class ScreenFrames {
public:
    static constexpr int kHeaderBytes = 12;
    static constexpr int kChunkPayloadBytes = 49'152;
    static constexpr int kMaxChunks = 65'535;

    // The chunk messages of one picture in index order; empty for an empty picture or one that
    // needs more than 65,535 chunks. Width and height are clamped to 0..65,535; the frame
    // number is written as its low 32 bits.
    static std::vector<QByteArray> split(int64_t frame, const QByteArray& jpeg, int64_t width, int64_t height);
};

}  // namespace wdn
