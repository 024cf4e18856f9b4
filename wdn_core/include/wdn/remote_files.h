#pragma once
// Folder listings of remote file browsing: one JSON text message per listing on the session's
// data channel. The child's side builds and sends them; the parent reads them.

#include "wdn/json.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace wdn {

struct FsEntry {
    QString name;  // file or folder name; for a root, its display name
    QString path;  // full path on this computer, which the parent sends back in later requests
    bool isDir = false;
    int64_t size = 0;  // bytes for files; 0 for folders
    std::optional<QDateTime> modified;  // unset when it could not be read

    // {"n","p","d" (folders only),"s" (files only),"m" (epoch ms, when known)}.
    Json toJson() const;
};

struct FsListing {
    QString path;  // as asked; empty for the list of roots
    // One level up: empty when the folder is a root; unset for the list of roots, a path
    // outside every root and a missing folder.
    std::optional<QString> parent;
    std::vector<FsEntry> entries;
    bool more = false;  // cut at the listing limit
    std::optional<QString> error;  // "denied" or "notFound"; entries are then empty

    // {"t":"ls","req","path","parent","entries","more"?,"error"?}; req echoes the request
    // number so the parent can match answers to requests.
    Json toJson(int64_t req) const;
    // The same form in at most maxBytes of JSON text, for a channel that refuses larger
    // messages: entries are dropped from the end and "more" is set when any had to go. When
    // even no entry does not fit, the form without entries.
    Json toJson(int64_t req, size_t maxBytes) const;
};

// Display order: folders first, then by lower-cased name in UTF-16 code-unit order.
// Entries with equal lower-cased names keep no particular order.
std::vector<FsEntry> sortEntries(const std::vector<FsEntry>& entries);

}  // namespace wdn
