#pragma once
// The call sounds of our own, made by the program itself: "ring.wav" (a parent calls),
// "ringback.wav" (the child waits for an answer; its pause is part of the sound), and the group
// call's "incoming.wav". Players need a file: each sound is written once per process into the
// user's private temporary folder.

#include <QByteArray>
#include <QString>

#include <optional>

namespace wdn::ui {

// The WAV bytes of a named sound; empty for an unknown name.
QByteArray soundBytes(const QString& name);

// The file of a named sound, written on first use (a name left from an earlier run is replaced,
// the new file created exclusively). None when it cannot be written; nothing is remembered then,
// so the next use tries again.
std::optional<QString> soundFile(const QString& name);
// How many sound files this process has written (each name at most once while it succeeds).
int soundFileWrites();

}  // namespace wdn::ui
