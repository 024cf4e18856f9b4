#pragma once
// The status document "status.json" that the UI reads: built from the tick's verdict, written
// only when it changed, when the last write is a minute old or when the file is missing.

#include "wdn/device_records.h"
#include "wdn/engine.h"
#include "wdn/json.h"
#include "wdn/policy.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace wdn::agent {

struct StatusInputs {
    const Policy& policy;
    const Evaluation& verdict;  // relaxed while paused
    const UsageDay& usage;
    QDateTime now;
    std::optional<QDateTime> pausedUntil;  // set while paused
    std::optional<std::string> locateAt;
};

// The document, keys in their fixed order.
Json buildStatusDocument(const StatusInputs& in);

inline constexpr int64_t kStatusRewriteMs = 60'000;
// Space kept aside on the status document's volume for a full disk (the child can fill the
// volume through its own files): a status that cannot be written otherwise is written into it.
inline constexpr int64_t kStatusReserveBytes = 256 * 1024;

class StatusWriter {
public:
    // reservePath: private files on the same volume as path ("<reservePath>" and
    // "<reservePath>.2"), each kept at kStatusReserveBytes.
    explicit StatusWriter(QString path, QString reservePath = {})
        : m_path(std::move(path)), m_reserve(std::move(reservePath)) {}
    // Writes the document when due; true when it was written now.
    bool write(const Json& document, const QDateTime& now);
    // The temporary names count up per write: "status.json.<n>.tmp".
    uint64_t writes() const { return m_counter; }
    // Makes the reserves whole where they are missing or short (it fails quietly while the
    // volume is full, and is tried again at the next write). Blocks a reserve holds are never
    // let go to make it anew: a short one grows in place.
    bool keepReserve();
    QStringList reserveFiles() const;

private:
    // Writes data as the status into blocks a reserve already holds (padded with blanks to the
    // reserve's size, so nothing is freed); the status it replaces stays held as a reserve.
    bool writeThroughReserve(const QByteArray& data, QString* error);
    // A second name for the status about to be replaced, so that its blocks outlive the rename.
    QString holdReplaced() const;
    // The replaced status becomes a reserve where it holds more than the emptiest one; else it goes.
    void keepReplaced(const QString& held);

    QString m_path;
    QString m_reserve;
    std::string m_lastText;
    std::optional<int64_t> m_lastWriteMs;
    uint64_t m_counter = 0;
};

}  // namespace wdn::agent
