#pragma once
// Files of a remote-control session on the child's disk: where files from the parents land,
// the sink that writes them, and which paths the session may open or send.

#include "wdn/file_link.h"

#include <QFile>
#include <QString>

#include <memory>
#include <optional>

namespace wdn::ui {

// HOME (or "/tmp" without one) + "/Downloads/Wardlyn".
QString receivedFilesDir();

// Writes one incoming file as "<target>.part", renamed to its target when complete. The target
// is the name itself, else "base (n)ext" with the first n from 2 up for which neither the file
// nor its ".part" exists (the extension runs from the name's last dot). The part file is created
// exclusively and the rename never replaces a file: a name taken meanwhile moves the file on to
// the next free name.
class FileSink : public TransferSink {
public:
    // Makes the folder (with parents) and opens the sink of a new file there; none on failure.
    static std::shared_ptr<FileSink> open(const QString& folder, const QString& name);
    ~FileSink() override;

    void add(const QByteArray& bytes, std::function<void(bool ok)> done) override;
    void close(std::function<void(bool ok, std::optional<QString> path)> done) override;
    void abort(std::function<void()> done) override;

    QString target() const { return m_target; }

private:
    FileSink() = default;
    QString m_folder;
    QString m_name;
    QString m_target;
    std::unique_ptr<QFile> m_file;
};

// Renames from onto to unless to exists; false (and nothing changed) otherwise.
bool renameNoReplace(const QString& from, const QString& to);

// The real path of a file that lies inside the received-files folder; none for anything else
// (a path outside, or one that leads outside through a link).
std::optional<QString> receivedFilePath(const QString& path, const QString& folder = receivedFilesDir());

// A path the session may send from an outbox request: a regular file whose real path lies
// inside the user's home folder. The real path, or none.
std::optional<QString> sendablePath(const QString& path, const QString& home);

}  // namespace wdn::ui
