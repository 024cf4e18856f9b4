#include "wdn/screen_frames.h"

#include <QtEndian>

#include <algorithm>

namespace wdn {

std::vector<QByteArray> ScreenFrames::split(int64_t frame, const QByteArray& jpeg, int64_t width, int64_t height)
{
    const int64_t length = jpeg.size();
    const int64_t count = (length + kChunkPayloadBytes - 1) / kChunkPayloadBytes;
    if (count < 1 || count > kMaxChunks) return {};

    const auto frame32 = static_cast<quint32>(static_cast<uint64_t>(frame));
    const auto w = static_cast<quint16>(std::clamp<int64_t>(width, 0, 65'535));
    const auto h = static_cast<quint16>(std::clamp<int64_t>(height, 0, 65'535));

    std::vector<QByteArray> chunks;
    chunks.reserve(static_cast<size_t>(count));
    for (int64_t index = 0; index < count; ++index) {
        const int64_t start = index * kChunkPayloadBytes;
        const int64_t payload = std::min<int64_t>(kChunkPayloadBytes, length - start);
        QByteArray chunk(kHeaderBytes + payload, Qt::Uninitialized);
        uchar* p = reinterpret_cast<uchar*>(chunk.data());
        qToLittleEndian<quint32>(frame32, p);
        qToLittleEndian<quint16>(static_cast<quint16>(index), p + 4);
        qToLittleEndian<quint16>(static_cast<quint16>(count), p + 6);
        qToLittleEndian<quint16>(w, p + 8);
        qToLittleEndian<quint16>(h, p + 10);
        std::copy_n(jpeg.constData() + start, payload, chunk.data() + kHeaderBytes);
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

}  // namespace wdn
