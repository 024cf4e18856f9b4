#include "call/sounds.h"

#include "wdn/private_temp.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cmath>
#include <map>
#include <unistd.h>
#include <vector>

namespace wdn::ui {

namespace {

constexpr int kRate = 22'050;

struct Tone {
    double startS, lengthS;
    std::vector<double> hz;
    double decayPerS;  // 0: steady, with short fades
};

QByteArray wav(const std::vector<Tone>& tones, double totalS)
{
    const int n = static_cast<int>(totalS * kRate);
    std::vector<double> mix(static_cast<size_t>(n), 0.0);
    for (const Tone& t : tones) {
        const int from = static_cast<int>(t.startS * kRate);
        const int len = static_cast<int>(t.lengthS * kRate);
        const int fade = kRate / 100;
        for (int i = 0; i < len && from + i < n; ++i) {
            const double s = static_cast<double>(i) / kRate;
            double env = t.decayPerS > 0 ? std::exp(-t.decayPerS * s) : 1.0;
            env *= std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(len - i) / fade});
            double v = 0;
            for (double hz : t.hz) v += std::sin(2 * M_PI * hz * s);
            mix[static_cast<size_t>(from + i)] += env * v / static_cast<double>(t.hz.size());
        }
    }
    QByteArray out;
    auto u32 = [&out](quint32 v) { v = qToLittleEndian(v); out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](quint16 v) { v = qToLittleEndian(v); out.append(reinterpret_cast<const char*>(&v), 2); };
    out.append("RIFF");
    u32(static_cast<quint32>(36 + n * 2));
    out.append("WAVEfmt ");
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    out.append("data");
    u32(static_cast<quint32>(n * 2));
    for (double v : mix) u16(static_cast<quint16>(static_cast<qint16>(std::lround(std::clamp(v, -1.0, 1.0) * 0.5 * 32767))));
    return out;
}

int g_writes = 0;

}  // namespace

QByteArray soundBytes(const QString& name)
{
    // A bright two-partial chime.
    if (name == QLatin1String("ring.wav")) return wav({{0, 0.9, {988, 1976}, 5.0}}, 0.9);
    // The dial tone pair, one second on and two off.
    if (name == QLatin1String("ringback.wav")) return wav({{0, 1.0, {440, 480}, 0}}, 3.0);
    // Two rising notes, then a pause.
    if (name == QLatin1String("incoming.wav"))
        return wav({{0, 0.35, {784}, 4.0}, {0.3, 0.6, {1047}, 4.0}}, 1.6);
    return {};
}

std::optional<QString> soundFile(const QString& name)
{
    static std::map<QString, QString> made;
    if (auto it = made.find(name); it != made.end() && QFile::exists(it->second)) return it->second;
    const QByteArray bytes = soundBytes(name);
    const auto folder = privateTempFolder();
    if (bytes.isEmpty() || !folder) return std::nullopt;
    const QString path = QDir(*folder).filePath(QStringLiteral("wdn_") + name);
    // The folder is this user's alone: a file left by an earlier run can go.
    QFile::remove(path);
    const int fd = openExclusiveFile(path);
    if (fd < 0) return std::nullopt;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n <= 0) break;
        written += n;
    }
    const bool ok = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        QFile::remove(path);
        return std::nullopt;
    }
    ++g_writes;
    made[name] = path;
    return path;
}

int soundFileWrites()
{
    return g_writes;
}

}  // namespace wdn::ui
