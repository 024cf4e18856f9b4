#include "settings.h"

#include "inbox.h"

#include "wdn/atomic_file.h"
#include "wdn/paths.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace wdn::agent {

namespace {
constexpr int64_t kMaxPrivateBytes = 16 * 1024 * 1024;

QString readSmallText(const QString& path)
{
    QByteArray data;
    if (readUntrusted(path, 64 * 1024, &data) != ReadStatus::Ok) return {};
    return QString::fromUtf8(data).trimmed();
}
}  // namespace

AgentPaths::AgentPaths(const QString& dataDir)
    : data(dataDir), shared(sharedFolder(dataDir)), inbox(inboxFolder(dataDir))
{
}

std::optional<QUrl> readServerOrigin(const AgentPaths& paths, QString* why)
{
    const QString text = readSmallText(paths.serverFile());
    if (text.isEmpty()) {
        if (why) *why = QStringLiteral("thiếu hoặc trống %1").arg(paths.serverFile());
        return std::nullopt;
    }
    QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        if (why) *why = QStringLiteral("địa chỉ máy chủ không hợp lệ trong %1").arg(paths.serverFile());
        return std::nullopt;
    }
    url.setPath(QString());
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QString readInstallerLanguage(const AgentPaths& paths) { return readSmallText(paths.langFile()); }

bool ensureSharedFolders(const AgentPaths& paths)
{
    if (!QDir().mkpath(paths.inbox)) return false;
    const QByteArray shared = QFile::encodeName(paths.shared);
    const QByteArray inbox = QFile::encodeName(paths.inbox);
    struct stat st {};
    // The shared folder must be a real folder of ours, not a link someone planted.
    if (::lstat(shared.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (::lstat(inbox.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    ::chmod(shared.constData(), 0755);
    ::chmod(inbox.constData(), 01777);
    return true;
}

bool writePrivateJson(const QString& path, const Json& value, QString* error)
{
    AtomicWriteOptions opts;
    opts.mode = 0600;
    return writeFileAtomic(path, QByteArray::fromStdString(json::dump(value)), opts, error);
}

std::optional<Json> readPrivateJson(const QString& path)
{
    QByteArray data;
    if (readUntrusted(path, kMaxPrivateBytes, &data) != ReadStatus::Ok) return std::nullopt;
    return json::parseObject(std::string_view(data.constData(), static_cast<size_t>(data.size())));
}

Json DeviceConfig::toJson() const
{
    return Json{{"deviceId", deviceId}, {"token", token}, {"childName", childName},
                {"hardwareId", hardwareId}, {"pairedAt", pairedAt}};
}

std::optional<DeviceConfig> DeviceConfig::fromJson(const Json& j)
{
    try {
        DeviceConfig c;
        c.deviceId = json::readText(j, "deviceId");
        c.token = json::readText(j, "token");
        c.childName = json::readText(j, "childName");
        c.hardwareId = json::readText(j, "hardwareId");
        c.pairedAt = json::readText(j, "pairedAt");
        if (c.deviceId.empty() || c.token.empty()) return std::nullopt;
        return c;
    } catch (const ReadError&) {
        return std::nullopt;
    }
}

}  // namespace wdn::agent
