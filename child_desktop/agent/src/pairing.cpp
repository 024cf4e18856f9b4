#include "pairing.h"

#include "backend_paths.h"
#include "inbox.h"
#include "log.h"

#include "wdn/atomic_file.h"
#include "wdn/i18n.h"

#include <algorithm>

namespace wdn::agent {

bool writeUnpairedStatus(const AgentPaths& paths)
{
    const Json doc{{"state", "unpaired"}, {"lang", coreLanguage()}};
    AtomicWriteOptions o;
    o.mode = 0644;
    o.createParent = true;
    QString err;
    if (writeFileAtomic(paths.status(), QByteArray::fromStdString(json::dump(doc)), o, &err)) return true;
    logLine(QStringLiteral("Không ghi được status.json: %1").arg(err));
    return false;
}

std::optional<QString> cleanPairingCode(const QString& typed)
{
    QString code;
    for (QChar c : typed)
        if (!c.isSpace() && c != QLatin1Char('-')) code += c;
    if (code.size() != 8) return std::nullopt;
    for (QChar c : code)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    return code;
}

std::string pairingErrorCode(const BackendResult& r)
{
    switch (r.kind) {
    case BackendResult::Kind::Http:
        if (r.status >= 500) return "server";
        if (r.status == 409) return "full";
        if (r.status == 429) return "swapWait";
        return "rejected";
    case BackendResult::Kind::Timeout: return "timeout";
    default: return "network";
    }
}

PairingWait::PairingWait(const AgentPaths& paths, Clock& clock, TimerSource& timers, Backend& backend,
                         SystemTools& system, QObject* parent)
    : QObject(parent), m_paths(paths), m_clock(clock), m_timers(timers), m_backend(backend), m_system(system)
{
}

PairingWait::~PairingWait() { m_timers.cancel(m_timer); }

void PairingWait::start(std::function<void(const DeviceConfig&)> done)
{
    m_done = std::move(done);
    if (auto j = readKeptJson(m_paths.config())) {
        if (auto cfg = DeviceConfig::fromJson(*j)) {
            m_finished = true;
            m_done(*cfg);
            return;
        }
        logLine(QStringLiteral("config.json hỏng, chờ ghép đôi lại"));
    }
    if (!ensureSharedFolders(m_paths)) logLine(QStringLiteral("Không tạo được thư mục chung %1").arg(m_paths.inbox));
    writeUnpairedStatus(m_paths);
    logLine(QStringLiteral("Chưa ghép đôi, đang chờ mã ghép đôi từ giao diện"));
    scan();
}

void PairingWait::schedule()
{
    if (m_finished) return;
    m_timers.cancel(m_timer);
    m_timer = m_timers.start(kPairScanEveryMs, [this] { scan(); });
}

void PairingWait::scan()
{
    if (m_finished) return;
    if (m_busy) return schedule();
    auto entries = listFolder(m_paths.inbox);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    const int64_t now = m_clock.nowMs();
    for (const auto& e : entries) {
        if (!e.name.startsWith(QLatin1String("pair-")) || !e.name.endsWith(QLatin1String(".json"))) continue;
        const auto request = readJsonObject(e.path);
        if (!request) {
            // The UI may still be writing it; anything else unreadable goes after the same grace.
            if (std::abs(now - e.modifiedMs) > kUnreadableGraceMs) removeName(e.path);
            continue;
        }
        removeName(e.path);
        handle(e.name.chopped(5), *request);
        if (m_busy || m_finished) break;
    }
    schedule();
}

void PairingWait::handle(const QString& name, const Json& request)
{
    const auto textOf = [&](const char* key) {
        auto it = request.find(key);
        return it != request.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    const auto code = cleanPairingCode(textOf("code"));
    const QString deviceName = textOf("name").trimmed();
    if (!code) return answer(name, Json{{"ok", false}, {"error", "bad_code"}});

    m_busy = true;
    const QString hwId = m_system.hardwareId();
    const Json body{{"code", code->toStdString()},
                    {"name", deviceName.toStdString()},
                    {"hardwareId", hwId.toStdString()},
                    {"osVersion", m_system.osVersion().toStdString()},
                    {"formFactor", "computer"}};
    m_backend.call("POST", QString::fromLatin1(paths::kPair), body, kCallTimeoutMs,
                   [this, name, hwId](const BackendResult& r) {
                       m_busy = false;
                       if (m_finished) return;
                       std::optional<DeviceConfig> cfg;
                       QString why = r.error;
                       if (r.ok() && r.body.is_object()) {
                           cfg = DeviceConfig::fromJson(r.body);
                           if (cfg) {
                               cfg->hardwareId = hwId.toStdString();
                               cfg->pairedAt = formatUtcIso(m_clock.now());
                               QString err;
                               if (!writeKeptJson(m_paths.config(), cfg->toJson(), &err)) {
                                   why = QStringLiteral("không ghi được config.json: %1").arg(err);
                                   cfg.reset();
                               }
                           } else {
                               why = QStringLiteral("máy chủ trả lời thiếu mã thiết bị");
                           }
                       }
                       if (!cfg) {
                           const std::string code = r.ok() ? "network" : pairingErrorCode(r);
                           logLine(QStringLiteral("Ghép đôi thất bại (%1): %2").arg(QString::fromStdString(code), why));
                           answer(name, Json{{"ok", false}, {"error", code}, {"message", why.toStdString()}});
                           return;
                       }
                       answer(name, Json{{"ok", true}, {"child", cfg->childName}});
                       logLine(QStringLiteral("Đã ghép đôi với hồ sơ của %1").arg(QString::fromStdString(cfg->childName)));
                       m_finished = true;
                       m_timers.cancel(m_timer);
                       m_done(*cfg);
                   });
}

void PairingWait::answer(const QString& name, const Json& result)
{
    AtomicWriteOptions o;
    o.mode = 0644;
    QString err;
    if (!writeFileAtomic(m_paths.shared + QLatin1Char('/') + name + QStringLiteral(".result"),
                         QByteArray::fromStdString(json::dump(result)), o, &err))
        logLine(QStringLiteral("Không ghi được câu trả lời ghép đôi: %1").arg(err));
}

}  // namespace wdn::agent
