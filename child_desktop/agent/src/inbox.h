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

#include <algorithm>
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
    // False for a plain file whose look the listing left to its reader (see listFolder): the
    // fields above are unknown then, and regular stands for the folder's word.
    bool looked = true;
    // The name's bytes when they are not text (not valid UTF-8): no reader can take such a
    // name, only the sweep removes it, by these bytes. Empty for every other name.
    QByteArray undecodable;
    // The name as the file system knows it.
    QByteArray nameBytes() const;
};

// The name's text, or nullopt when the bytes are not text (they would not come back from it).
std::optional<QString> decodeEntryName(const char* bytes);

// Which names the listing looks at (their type, size, links and time); nullptr: all.
using LookAt = bool (*)(const QString& name);
// Entries of a folder, without "." and ".."; empty when it is missing or unreadable. A plain
// file (as the folder says) whose name lookAt refuses is listed by name only: a flood of files
// that their readers open themselves costs a listing of names, not a look at each.
std::vector<FolderEntry> listFolder(const QString& dir, LookAt lookAt = nullptr);
// The same for a folder open at dirFd (left open), its entries' paths under dir.
std::vector<FolderEntry> listFolderAt(int dirFd, const QString& dir, LookAt lookAt = nullptr);
// The entry's modification time, looked at now when the listing left it; nullopt when gone.
std::optional<int64_t> modifiedMsOf(const FolderEntry& e);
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

// Orders a backlog, oldest first by less, as far as a pass needs it: the newest keep in order at
// the end, the oldest (up to maxCut) in order at the front; the ones between, which wait for a
// later pass, in no order. Linear in the backlog, not n log n.
template <typename It, typename Less>
void orderBacklog(It begin, It end, size_t keep, size_t maxCut, Less less)
{
    const auto size = static_cast<size_t>(end - begin);
    if (size <= keep) {
        std::sort(begin, end, less);
        return;
    }
    const It keptFrom = end - static_cast<std::ptrdiff_t>(keep);
    std::nth_element(begin, keptFrom, end, less);
    std::sort(keptFrom, end, less);
    const It cutEnd = begin + static_cast<std::ptrdiff_t>(std::min(size - keep, maxCut));
    if (cutEnd != keptFrom) std::nth_element(begin, cutEnd, keptFrom, less);
    std::sort(begin, cutEnd, less);
}

// A text field of a request; empty when missing or not a text.
std::string requestText(const Json& j, const char* key);
// A number field made integer; def when missing or not a number.
int64_t requestInt(const Json& j, const char* key, int64_t def);

// Modification time of the name (links not followed); nullopt when it does not exist.
std::optional<int64_t> modifiedMs(const QString& path);

// Removes the name (a link is removed, never its target); true when it is gone.
bool removeName(const QString& path);

}  // namespace wdn::agent
