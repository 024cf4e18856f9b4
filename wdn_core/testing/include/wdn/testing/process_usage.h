#pragma once
// What this process holds right now, read from /proc: for tests and benchmarks that show a
// long-running program gives back what each session took.

#include <QDir>
#include <QFile>
#include <QString>

namespace wdn::test {

struct ProcessUsage {
    int descriptors = 0;
    int threads = 0;
    long residentKb = 0;
};

inline ProcessUsage processUsage()
{
    ProcessUsage u;
    u.descriptors = static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Threads:")) u.threads = line.mid(8).trimmed().toInt();
            else if (line.startsWith("VmRSS:")) u.residentKb = line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    return u;
}

}  // namespace wdn::test
