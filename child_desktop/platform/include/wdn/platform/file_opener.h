#pragma once
// Shows folders in the system's file manager, opens files with their default application and
// web pages in the browser: "open" on macOS, "xdg-open" on Linux. The tool runs through the one
// ProcessRunner, started and not waited for, with the target as one argument that can never be
// read as an option of the tool.

#include "wdn/process.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace wdn::platform {

enum class OpenAction {
    Folder,  // show a folder
    Reveal,  // show the folder of a file, the file selected where the system can
    File,    // open a file with its default application
    Url,     // open a web page
};

enum class OpenerSystem { MacOS, Linux };

struct OpenCommand {
    QString program;
    QStringList args;
    bool operator==(const OpenCommand&) const = default;
};

inline constexpr int kOpenToolTimeoutMs = 10'000;

// The command line of an action. Paths are made absolute, so even a name starting with "-"
// stays a path; a web address must start with its scheme. None for a target that is neither.
std::optional<OpenCommand> openCommand(OpenerSystem system, OpenAction action, const QString& target);

class FileOpener {
public:
    explicit FileOpener(ProcessRunner& runner, OpenerSystem system = thisSystem()) : m_runner(runner), m_system(system) {}

    static constexpr OpenerSystem thisSystem()
    {
#ifdef __APPLE__
        return OpenerSystem::MacOS;
#else
        return OpenerSystem::Linux;
#endif
    }

    // False when nothing was started (an unusable target); the tool's own failures are ignored.
    bool open(OpenAction action, const QString& target);
    bool openFolder(const QString& path) { return open(OpenAction::Folder, path); }
    bool reveal(const QString& path) { return open(OpenAction::Reveal, path); }
    bool openFile(const QString& path) { return open(OpenAction::File, path); }
    bool openUrl(const QString& url) { return open(OpenAction::Url, url); }

private:
    ProcessRunner& m_runner;
    OpenerSystem m_system;
};

}  // namespace wdn::platform
