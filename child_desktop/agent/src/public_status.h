#pragma once
// The status document "status.json" that the UI reads: built from the tick's verdict, written
// only when it changed, when the last write is a minute old or when the file is missing.

#include "wdn/device_records.h"
#include "wdn/engine.h"
#include "wdn/json.h"
#include "wdn/policy.h"

#include <QDateTime>
#include <QString>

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

class StatusWriter {
public:
    explicit StatusWriter(QString path) : m_path(std::move(path)) {}
    // Writes the document when due; true when it was written now.
    bool write(const Json& document, const QDateTime& now);
    // The temporary names count up per write: "status.json.<n>.tmp".
    uint64_t writes() const { return m_counter; }

private:
    QString m_path;
    std::string m_lastText;
    std::optional<int64_t> m_lastWriteMs;
    uint64_t m_counter = 0;
};

}  // namespace wdn::agent
