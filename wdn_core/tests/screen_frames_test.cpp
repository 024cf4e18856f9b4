#include "wdn/screen_frames.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace wdn;

namespace {

struct Header {
    quint32 frame;
    quint16 index, count, width, height;
};

Header header(const QByteArray& chunk)
{
    const auto* p = reinterpret_cast<const uchar*>(chunk.constData());
    return {qFromLittleEndian<quint32>(p), qFromLittleEndian<quint16>(p + 4), qFromLittleEndian<quint16>(p + 6),
            qFromLittleEndian<quint16>(p + 8), qFromLittleEndian<quint16>(p + 10)};
}

QByteArray picture(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return out;
}

}  // namespace

TEST(ScreenFrames, ChunkCountsAndSizesAtTheBoundaries)
{
    constexpr int P = ScreenFrames::kChunkPayloadBytes;
    struct Case { qsizetype size; std::vector<qsizetype> chunkBytes; } cases[] = {
        {0, {}},
        {1, {13}},
        {P, {P + 12}},
        {P + 1, {P + 12, 13}},
        {3 * P - 5, {P + 12, P + 12, P + 7}},
    };
    for (const auto& c : cases) {
        const QByteArray jpeg = picture(c.size);
        const auto chunks = ScreenFrames::split(9, jpeg, 1920, 1080);
        std::vector<qsizetype> sizes;
        QByteArray joined;
        for (size_t i = 0; i < chunks.size(); ++i) {
            sizes.push_back(chunks[i].size());
            const Header h = header(chunks[i]);
            EXPECT_EQ(h.index, i);
            EXPECT_EQ(h.count, chunks.size());
            joined += chunks[i].mid(ScreenFrames::kHeaderBytes);
        }
        EXPECT_EQ(sizes, c.chunkBytes) << c.size;
        EXPECT_EQ(joined, jpeg) << c.size;  // the receiver gets the picture back
    }
}

TEST(ScreenFrames, HeaderBytesAreLittleEndianAndClamped)
{
    const auto chunks = ScreenFrames::split(0x1'0203'0405LL, QByteArray("J"), 70'000, -3);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], QByteArray::fromHex("05040302" "0000" "0100" "ffff" "0000" "4a"));

    struct Case { int64_t frame, width, height; Header want; } cases[] = {
        {-1, 65'535, 65'536, {0xFFFF'FFFFu, 0, 1, 65'535, 65'535}},
        {0x1'0000'0000LL, 0, 1, {0, 0, 1, 0, 1}},
        {123, 640, 480, {123, 0, 1, 640, 480}},
    };
    for (const auto& c : cases) {
        const Header h = header(ScreenFrames::split(c.frame, QByteArray("x"), c.width, c.height).at(0));
        EXPECT_EQ(h.frame, c.want.frame) << c.frame;
        EXPECT_EQ(h.width, c.want.width) << c.width;
        EXPECT_EQ(h.height, c.want.height) << c.height;
    }
}
