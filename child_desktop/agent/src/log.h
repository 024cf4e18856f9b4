#pragma once
// The agent's log: one time-stamped line per event, in Vietnamese, to standard error and to
// "agent-errors.log" in the data folder.

#include <QString>

#include <cstdint>

namespace wdn::agent {

// Sends every later line also to this file (created owner-only). Empty: standard error only.
void setLogFile(const QString& path);
// Writes "[YYYY-MM-DD HH:MM:SS] text" with every URL's query removed and control characters
// escaped, so no text (an inbox file name, a backend's error) can write a line of its own.
// A text that comes again right after itself is counted, not written: the count goes out as
// one line when another text comes, or once a minute while it keeps coming.
void logLine(const QString& text);
// Every URL in text without its query: tokens travel in queries and must never reach a log.
QString stripUrlQueries(const QString& text);
// Line breaks and other control characters as visible escapes ("\n", "\x1b"); a backslash
// doubles, so a text that spells an escape never reads like one.
QString escapeControls(const QString& text);

// Past this size the log file becomes "agent-errors.log.1" (the one before goes) and a new one
// begins, so a root service never fills the disk and a flood never wipes what came before it
// (when the file cannot move, lines go to standard error only until it can).
inline constexpr qint64 kLogCapBytes = 1024 * 1024;
inline constexpr int64_t kLogRepeatSummaryMs = 60'000;

}  // namespace wdn::agent
