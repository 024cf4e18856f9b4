#pragma once
// Reading a file that someone else can put in place: the other program's shared folder, or a
// folder the child can write. The name is opened without following links and without blocking
// (a FIFO must not stall the reader), only a regular file is read, and never more than a cap.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace wdn {

enum class ReadStatus { Ok, Missing, NotRegular, HardLinked, TooLarge, Error };

// Whether the file may have more than one hard link. Where the child's own files are expected
// (the agent's inbox) a second link is refused: the child may link a file it cannot read there,
// under a name that gets read or uploaded (macOS does not stop such links). A file the reader's
// peer wrote may carry a link the child made to it elsewhere, harmless there.
enum class HardLinks { Refused, Allowed };

// Reads at most maxBytes of a regular file; anything else is refused without blocking.
ReadStatus readUntrusted(const QString& path, int64_t maxBytes, QByteArray* out,
                         HardLinks links = HardLinks::Allowed);

}  // namespace wdn
