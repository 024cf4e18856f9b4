#pragma once
// The one way this code base writes a file another program reads: the whole content goes
// to a temporary name in the same folder, then a rename puts it in place, so readers never
// see a half-written file.

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace wdn {

struct AtomicWriteOptions {
    // Permission bits of the new file (e.g. 0600); the process umask applies when unset.
    std::optional<mode_t> mode;
    // Owner of the new file (root may hand a file to the console user).
    std::optional<uid_t> ownerUid;
    // Temporary name; defaults to the target path with ".tmp" appended.
    QString tempPath;
    // Create the parent folder when it is missing.
    bool createParent = false;
};

// True when the file was written and renamed into place; on failure the temporary file is
// removed, the target is untouched and error (when given) says why.
bool writeFileAtomic(const QString& path, const QByteArray& data, const AtomicWriteOptions& options = {},
                     QString* error = nullptr);

}  // namespace wdn
