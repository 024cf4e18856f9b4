#include "reports.h"

#include "inbox.h"

#include "wdn/time.h"

#include <QRegularExpression>

#include <cstdlib>

namespace wdn::agent {

namespace {

QString inInbox(const QString& inbox, const char* name) { return inbox + QLatin1Char('/') + QLatin1String(name); }

std::optional<Json> readReport(const QString& path)
{
    return readJsonObject(path);
}

}  // namespace

bool freshAt(const Json& report, const QDateTime& now, int64_t windowMs)
{
    if (!report.is_object()) return false;
    auto it = report.find("at");
    if (it == report.end() || !it->is_string()) return false;
    const auto at = parseIso(it->get_ref<const std::string&>());
    if (!at || !at->isValid()) return false;
    return std::llabs(at->toMSecsSinceEpoch() - now.toMSecsSinceEpoch()) <= windowMs;
}

void dropStale(const QString& path, const QDateTime& now)
{
    const auto m = modifiedMs(path);
    if (m && std::llabs(now.toMSecsSinceEpoch() - *m) >= kStaleAfterMs) removeName(path);
}

bool lockScreenAlive(const QString& inbox, const QDateTime& now)
{
    const auto r = readReport(inInbox(inbox, "lockscreen.json"));
    return r && freshAt(*r, now, kLockScreenFreshMs);
}

std::optional<std::string> uiForeground(const QString& inbox, const QDateTime& now)
{
    const auto r = readReport(inInbox(inbox, "foreground.json"));
    if (!r || !freshAt(*r, now, kForegroundFreshMs)) return std::nullopt;
    auto it = r->find("exe");
    if (it == r->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> foregroundExe(const QString& inbox, const QDateTime& now)
{
    if (auto exe = uiForeground(inbox, now)) return exe;
    dropStale(inInbox(inbox, "foreground.json"), now);
    return std::nullopt;
}

std::vector<std::string> openApps(const QString& inbox, const QDateTime& now)
{
    const QString path = inInbox(inbox, "open_apps.json");
    const auto r = readReport(path);
    if (r && freshAt(*r, now, kOpenAppsFreshMs)) {
        auto it = r->find("apps");
        if (it != r->end() && it->is_array()) {
            std::vector<std::string> out;
            for (const auto& a : *it)
                if (a.is_string()) out.push_back(a.get<std::string>());
            return out;
        }
    }
    dropStale(path, now);
    return {};
}

std::vector<std::string> macPermWarnings(const std::string& text, const QDateTime& now)
{
    const auto r = json::parseObject(text);
    if (!r || !freshAt(*r, now, kPermFreshMs)) return {};
    std::vector<std::string> out;
    const auto isFalse = [&](const char* key) {
        auto it = r->find(key);
        return it != r->end() && it->is_boolean() && !it->get<bool>();
    };
    if (isFalse("screen")) out.push_back("macScreenOff");
    if (isFalse("ax")) out.push_back("macAxOff");
    if (isFalse("auto")) out.push_back("macAutomationOff");
    return out;
}

std::vector<std::string> macPermWarningsIn(const QString& inbox, const QDateTime& now)
{
    QByteArray data;
    if (readUntrusted(inInbox(inbox, "mac_perm.json"), kMaxJsonBytes, &data, HardLinks::Refused) != ReadStatus::Ok)
        return {};
    return macPermWarnings(data.toStdString(), now);
}

bool macTabGuardAlive(const QString& inbox, const QDateTime& now)
{
    const auto r = readReport(inInbox(inbox, "mac_tabs.json"));
    return r && freshAt(*r, now, kTabGuardFreshMs);
}

std::set<std::string> macWebDomains(const QString& inbox, const QDateTime& now)
{
    std::set<std::string> out;
    const auto r = readReport(inInbox(inbox, "mac_web.json"));
    if (!r || !freshAt(*r, now, kWebDomainsFreshMs)) return out;
    auto it = r->find("domains");
    if (it == r->end() || !it->is_array()) return out;
    size_t n = 0;
    for (const auto& d : *it) {
        if (n++ >= 100) break;
        if (!d.is_string()) continue;
        const QString s = QString::fromStdString(d.get<std::string>());
        if (!s.contains(QLatin1Char('.')) || s.size() >= 254) continue;
        out.insert(s.toLower().toStdString());
    }
    return out;
}

std::optional<std::string> macTabsDiagLine(const Json& diag)
{
    if (!diag.is_object()) return std::nullopt;
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QStringList parts;
    for (auto it = diag.begin(); it != diag.end(); ++it) {
        if (it.key() == "at" || it.value().is_null()) continue;
        QString v = QString::fromStdString(it.value().is_string() ? it.value().get<std::string>()
                                                                   : json::dump(it.value()));
        v.replace(spaces, QStringLiteral(" "));
        parts << QString::fromStdString(it.key()) + QLatin1Char('=') + v;
    }
    if (parts.isEmpty()) return std::nullopt;
    QString line = parts.join(QLatin1Char(' '));
    if (line.size() > 300) {
        line.truncate(300);
        if (line.back().isHighSurrogate()) line.chop(1);
    }
    return line.toStdString();
}

}  // namespace wdn::agent
