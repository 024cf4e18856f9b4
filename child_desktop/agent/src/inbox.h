#pragma once
// Reading what the UI leaves in the inbox. The inbox is writable by the child while the agent
// runs as root, so everything in it is untrusted: names are opened without following links and
// without blocking, only regular files are read, and reads are capped. A file with a second
// hard link is refused too (HardLinks::Refused): the child may link a file it cannot read into
// the inbox, under a name the agent reads or uploads.

#include "wdn/json.h"
#include "wdn/untrusted_file.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace wdn::agent {

inline constexpr int64_t kMaxJsonBytes = 1024 * 1024;   // requests and reports
inline constexpr int64_t kMaxShotBytes = 921'600;       // one screenshot

struct FolderEntry {
    QString name;
    QString path;
    bool regular = false;    // a regular file (a link, FIFO or folder is not)
    uint64_t links = 0;      // hard links of the file
    bool folder = false;
    int64_t sizeBytes = 0;
    int64_t modifiedMs = 0;  // of the name itself, links not followed
    // The name's bytes when they are not text (not valid UTF-8): no reader can take such a
    // name, only the sweep removes it, by these bytes. Empty for every other name.
    QByteArray undecodable;
    // The name as the file system knows it.
    QByteArray nameBytes() const;
};

// The name's text, or nullopt when the bytes are not text (they would not come back from it).
std::optional<QString> decodeEntryName(const char* bytes);

// Entries of a folder, without "." and ".."; empty when it is missing or unreadable.
std::vector<FolderEntry> listFolder(const QString& dir);
// The same for a folder open at dirFd (left open), its entries' paths under dir.
std::vector<FolderEntry> listFolderAt(int dirFd, const QString& dir);
// Only the names of a folder's entries: no look at each entry, so far cheaper on a full folder.
// Names that are not text are left out: no reader can open them.
QStringList listNames(const QString& dir);

using wdn::HardLinks;
using wdn::ReadStatus;
using wdn::readUntrusted;

// Reads and decodes a JSON object; nullopt when the file is missing, refused, too large or
// not one JSON object. status (when given) tells which.
std::optional<Json> readJsonObject(const QString& path, ReadStatus* status = nullptr,
                                   HardLinks links = HardLinks::Refused);

// A text field of a request; empty when missing or not a text.
std::string requestText(const Json& j, const char* key);
// A number field made integer; def when missing or not a number.
int64_t requestInt(const Json& j, const char* key, int64_t def);

// Modification time of the name (links not followed); nullopt when it does not exist.
std::optional<int64_t> modifiedMs(const QString& path);

// Removes the name (a link is removed, never its target); true when it is gone.
bool removeName(const QString& path);

}  // namespace wdn::agent
