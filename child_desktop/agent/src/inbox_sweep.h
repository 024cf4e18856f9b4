#pragma once
// What goes from the inbox although no reader deletes it. The child can write anything there,
// and the inbox shares its volume with "status.json": whatever the agent does not take within
// its bound is removed, so the child cannot keep the volume full through it.
//  - A modification time in the future counts as now: the file is stamped now and ages from
//    there (an age taken as now - mtime would keep it young for ever).
//  - Names no reader takes go after kUnclaimedInboxMs.
//  - Report names hold small JSON files: anything else under them (too large, not a plain file
//    of one link) goes after the same minute.
//  - Folders go with what they hold, links never followed; only "outbox" (the UI's hand-over
//    of files to send) stays, holding small "<n>.req" files for kOutboxRequestMs.

#include "inbox.h"

#include "wdn/time.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace wdn::agent {

inline constexpr int64_t kUnclaimedInboxMs = 60'000;       // a file no reader takes goes after this
inline constexpr int64_t kOutboxRequestMs = 60 * 60'000;   // an outbox request older than this is void
inline constexpr int64_t kMaxOutboxRequestBytes = 64 * 1024;
inline constexpr int kMaxSweepDepth = 16;                   // deeper parts are moved up for a later pass

// The reports the UI rewrites in place of their last version.
bool isReportFile(const QString& name);

// One sweep over a listing of the inbox. Removes at most budget entries (folders count with
// what they hold) and stops after maxMs on clock; what is removed leaves entries, the rest is
// updated (future times now). Names that are not text are names no reader takes. What went is
// logged in one line per pass.
void sweepInbox(const QString& inbox, std::vector<FolderEntry>& entries, int64_t nowMs, int budget, int64_t maxMs,
                const Clock& clock);

}  // namespace wdn::agent
