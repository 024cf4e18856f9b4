#pragma once
// The agent's log: one time-stamped line per event, in Vietnamese, to standard error and to
// "agent-errors.log" in the data folder.

#include <QString>

namespace wdn::agent {

// Sends every later line also to this file (created owner-only). Empty: standard error only.
void setLogFile(const QString& path);
// Writes "[YYYY-MM-DD HH:MM:SS] text" with every URL's query removed.
void logLine(const QString& text);
// Every URL in text without its query: tokens travel in queries and must never reach a log.
QString stripUrlQueries(const QString& text);

// The log file is emptied when it passes this size, so a root service never fills the disk.
inline constexpr qint64 kLogCapBytes = 1024 * 1024;

}  // namespace wdn::agent
