#pragma once
// A file of incompressible bytes (the same for every run) for the transfer benchmarks.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdint>

namespace wdn::bench {

inline bool makeRandomFile(const QString& path, int64_t size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QRandomGenerator rng(7);
    QByteArray block(1 << 20, '\0');
    for (int64_t left = size; left > 0;) {
        rng.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const int64_t n = std::min<int64_t>(left, block.size());
        if (f.write(block.constData(), n) != n) return false;
        left -= n;
    }
    return true;
}

}  // namespace wdn::bench
