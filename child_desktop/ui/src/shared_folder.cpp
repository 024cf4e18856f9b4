#include "wdn/ui/shared_folder.h"

#include "wdn/untrusted_file.h"

#include <QDir>

namespace wdn::ui {

QString dataFolder()
{
    const QString fromEnv = qEnvironmentVariable("WDN_DATA_DIR");
    if (!fromEnv.isEmpty()) return QDir(fromEnv).absolutePath();
    return QStringLiteral("/Library/Application Support/Wardlyn");
}

SharedFolder SharedFolder::under(const QString& dataDir)
{
    SharedFolder f;
    f.shared = dataDir + QStringLiteral("/public");
    f.inbox = f.shared + QStringLiteral("/inbox");
    return f;
}

std::optional<QByteArray> readSharedFile(const QString& path, int64_t maxBytes)
{
    QByteArray data;
    if (readUntrusted(path, maxBytes, &data) != ReadStatus::Ok) return std::nullopt;
    return data;
}

}  // namespace wdn::ui
