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

// The per-file lines of one pass over the inbox (files dropped, cut or refused), written as one
// line when the pass ends: a flood of names writes one line per kind and pass, never one per file.
class PassLines {
public:
    // what says what happened to the files, e.g. "Xoá yêu cầu không đọc được".
    explicit PassLines(QString what) : m_what(std::move(what)) {}
    void add(const QString& name)
    {
        if (m_count++ == 0) m_first = name;
    }
    int64_t count() const { return m_count; }
    // Writes "<what>: <n> tệp (đầu tiên <name>)" when any file was added, and starts again.
    void flush();

private:
    QString m_what;
    QString m_first;
    int64_t m_count = 0;
};

// Past this size the log file becomes "agent-errors.log.1" (the one before goes) and a new one
// begins, so a root service never fills the disk and a flood never wipes what came before it
// (when the file cannot move, lines go to standard error only until it can).
inline constexpr qint64 kLogCapBytes = 1024 * 1024;
inline constexpr int64_t kLogRepeatSummaryMs = 60'000;

}  // namespace wdn::agent
