#pragma once
// Reading a file that someone else can put in place: the other program's shared folder, or a
// folder the child can write. The name is opened without following links and without blocking
// (a FIFO must not stall the reader), only a regular file is read, and never more than a cap.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace wdn {

enum class ReadStatus { Ok, Missing, NotRegular, TooLarge, Error };

// Reads at most maxBytes of a regular file; anything else is refused without blocking.
ReadStatus readUntrusted(const QString& path, int64_t maxBytes, QByteArray* out);

}  // namespace wdn
