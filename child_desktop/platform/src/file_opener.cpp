#include "wdn/platform/file_opener.h"

#include <QFileInfo>
#include <QUrl>

namespace wdn::platform {

std::optional<OpenCommand> openCommand(OpenerSystem system, OpenAction action, const QString& target)
{
    if (target.isEmpty()) return std::nullopt;
    const bool mac = system == OpenerSystem::MacOS;
    const QString program = mac ? QStringLiteral("open") : QStringLiteral("xdg-open");
    if (action == OpenAction::Url) {
        // A scheme starts with a letter, so the address is never an option.
        const QUrl url(target, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty() || url.isRelative()) return std::nullopt;
        return OpenCommand{program, {target}};
    }
    const QFileInfo info(target);
    const QString path = info.absoluteFilePath();
    switch (action) {
    case OpenAction::Reveal:
        // xdg-open has no selection: the folder that holds the file.
        if (mac) return OpenCommand{program, {QStringLiteral("-R"), path}};
        return OpenCommand{program, {info.absolutePath()}};
    case OpenAction::Folder:
    case OpenAction::File:
    case OpenAction::Url:
        break;
    }
    return OpenCommand{program, {path}};
}

bool FileOpener::open(OpenAction action, const QString& target)
{
    const auto command = openCommand(m_system, action, target);
    if (!command) return false;
    m_runner.runAsync(command->program, command->args, kOpenToolTimeoutMs, [](const ProcessResult&) {});
    return true;
}

}  // namespace wdn::platform
