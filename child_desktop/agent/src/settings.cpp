#include "settings.h"

#include "inbox.h"
#include "log.h"

#include "wdn/atomic_file.h"
#include "wdn/paths.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace wdn::agent {

namespace {

QString readSmallText(const QString& path)
{
    QByteArray data;
    if (readUntrusted(path, 64 * 1024, &data, HardLinks::Allowed) != ReadStatus::Ok) return {};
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
    // Set only when it differs: a chmod raises an event in the inbox's own watch, and the
    // agent's upkeep must not wake its readers every tick.
    if ((st.st_mode & 07777) != 01777) ::chmod(inbox.constData(), 01777);
    if (::lstat(shared.constData(), &st) == 0 && (st.st_mode & 07777) != 0755) ::chmod(shared.constData(), 0755);
    return true;
}

namespace {
bool writePrivateBytes(const QString& path, const QByteArray& data, QString* error)
{
    AtomicWriteOptions opts;
    opts.mode = 0600;
    return writeFileAtomic(path, data, opts, error);
}

std::optional<Json> readPrivate(const QString& path, ReadStatus* status)
{
    QByteArray data;
    *status = readUntrusted(path, kMaxPrivateBytes, &data, HardLinks::Allowed);
    if (*status != ReadStatus::Ok) return std::nullopt;
    return json::parseObject(std::string_view(data.constData(), static_cast<size_t>(data.size())));
}
}  // namespace

bool writePrivateJson(const QString& path, const Json& value, QString* error)
{
    return writePrivateBytes(path, QByteArray::fromStdString(json::dump(value)), error);
}

QString goodCopyOf(const QString& path) { return path + QStringLiteral(".good"); }

bool writeKeptJson(const QString& path, const Json& value, QString* error)
{
    const std::string text = json::dump(value);
    if (static_cast<int64_t>(text.size()) > kMaxPrivateBytes) {
        if (error) *error = QStringLiteral("%1 byte, quá giới hạn đọc lại").arg(text.size());
        return false;
    }
    const QByteArray data = QByteArray::fromStdString(text);
    if (!writePrivateBytes(path, data, error)) return false;
    QString why;
    if (!writePrivateBytes(goodCopyOf(path), data, &why))
        logLine(QStringLiteral("Không ghi được bản sao %1: %2").arg(goodCopyOf(path), why));
    return true;
}

std::optional<Json> readKeptJson(const QString& path, bool* fromCopy)
{
    if (fromCopy) *fromCopy = false;
    ReadStatus status = ReadStatus::Ok;
    if (auto j = readPrivate(path, &status)) {
        // Files of before the copies existed get theirs now.
        if (!QFile::exists(goodCopyOf(path)))
            writePrivateBytes(goodCopyOf(path), QByteArray::fromStdString(json::dump(*j)), nullptr);
        return j;
    }
    if (status == ReadStatus::Missing) return std::nullopt;
    ReadStatus copyStatus = ReadStatus::Ok;
    auto copy = readPrivate(goodCopyOf(path), &copyStatus);
    if (fromCopy) *fromCopy = copy.has_value();
    logLine(copy ? QStringLiteral("%1 không đọc được, dùng bản tốt gần nhất %2").arg(path, goodCopyOf(path))
                 : QStringLiteral("%1 không đọc được, cũng không có bản tốt nào").arg(path));
    return copy;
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
