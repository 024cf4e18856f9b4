#pragma once
// Scratch files of one user: a folder under the system's temporary folder that only this user
// can enter, so other users can neither read the files nor plant names in it.

#include <QString>

#include <optional>

namespace wdn {

// "<system temporary folder>/wdn-<user id>", created with mode 0700 when missing. An existing
// one serves only when it is a real folder (not a link) owned by this user; its mode is then
// tightened to 0700. When that name is taken by anything else, a fresh folder with a random
// suffix is made instead (once per process). None when no folder can be had.
std::optional<QString> privateTempFolder();

// Opens path for writing as a new file (owner only): -1 when anything exists under that name
// (a link included) or it cannot be made. The caller closes the descriptor.
int openExclusiveFile(const QString& path);

}  // namespace wdn
