#include "browser_parent.h"

#include "wdn/testing/qt_wait.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace wdn::browser {

PageHub::PageHub(dev::HttpServer& server) : m_server(server)
{
    server.route("GET", QStringLiteral("/browser/parent.html"), [](const dev::HttpRequest&, dev::HttpServer::Respond respond) {
        QFile page(QStringLiteral(WDN_BROWSER_PAGE));
        if (!page.open(QIODevice::ReadOnly)) return respond(dev::HttpResponse::error(404, "no parent page"));
        respond(dev::HttpResponse{200, "text/html; charset=utf-8", page.readAll()});
    });
    server.route("GET", QStringLiteral("/browser/next"), [this](const dev::HttpRequest& r, dev::HttpServer::Respond respond) {
        auto& queue = m_commands[r.query.queryItemValue(QStringLiteral("id")).toStdString()];
        Json out = Json::array();
        while (!queue.empty()) {
            out.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        respond(dev::HttpResponse::json(200, out));
    });
    server.route("POST", QStringLiteral("/browser/report"), [this](const dev::HttpRequest& r, dev::HttpServer::Respond respond) {
        if (auto body = r.jsonBody()) m_reports[body->value("id", "")].push_back(std::move(*body));
        respond(dev::HttpResponse::json(200, Json::object()));
    });
}

QString PageHub::pageUrl(const QUrlQuery& query) const
{
    return m_server.origin() + QStringLiteral("/browser/parent.html?") + query.toString(QUrl::FullyEncoded);
}

void PageHub::command(const std::string& id, const Json& cmd)
{
    m_commands[id].push_back(cmd);
}

std::vector<Json> PageHub::reports(const std::string& id, const std::string& ev) const
{
    std::vector<Json> out;
    if (auto it = m_reports.find(id); it != m_reports.end())
        for (const auto& r : it->second)
            if (ev.empty() || r.value("ev", "") == ev) out.push_back(r);
    return out;
}

std::optional<Json> PageHub::last(const std::string& id, const std::string& ev) const
{
    auto all = reports(id, ev);
    if (all.empty()) return std::nullopt;
    return all.back();
}

std::optional<Json> PageHub::stats(const std::string& id, int timeoutMs)
{
    const size_t before = reports(id, "stats").size();
    command(id, Json{{"do", "stats"}});
    if (!test::waitUntil([&] { return reports(id, "stats").size() > before; }, timeoutMs)) return std::nullopt;
    return last(id, "stats");
}

std::string PageHub::errors(const std::string& id) const
{
    std::string out;
    for (const auto& r : reports(id, "error")) out += r.value("error", "") + "\n";
    return out;
}

QString Chromium::executable()
{
    for (const char* name : {"chromium", "chromium-browser"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty()) return path;
    }
    return {};
}

Chromium::Chromium(const QString& url, const QString& fakeAudioWav, QProcessEnvironment env)
    : m_dir(QDir::tempPath() + QStringLiteral("/wdn-chromium-XXXXXX"))
{
    // Its own home, runtime folder and profile, so parallel runs never meet.
    const QString home = m_dir.filePath(QStringLiteral("home"));
    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // It plays into no sound server: what the test measures on its speakers is the child's.
    env.remove(QStringLiteral("PULSE_SERVER"));
    QStringList args{
        QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
        QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
        QStringLiteral("--user-data-dir=") + m_dir.filePath(QStringLiteral("profile")),
        QStringLiteral("--use-fake-device-for-media-stream"), QStringLiteral("--use-fake-ui-for-media-stream"),
        QStringLiteral("--autoplay-policy=no-user-gesture-required"),
        // Candidates with real addresses (the child cannot resolve mDNS names); a page in the
        // background keeps its pace.
        QStringLiteral("--disable-features=WebRtcHideLocalIpsWithMdns"),
        QStringLiteral("--disable-background-timer-throttling"), QStringLiteral("--disable-renderer-backgrounding"),
    };
    if (!fakeAudioWav.isEmpty()) args << QStringLiteral("--use-file-for-fake-audio-capture=") + fakeAudioWav;
    args << url;
    m_proc.setProcessEnvironment(env);
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    // A test killed by its timeout leaves no browser behind to load the machine for the next ones.
    const pid_t testPid = ::getpid();
    m_proc.setChildProcessModifier([testPid] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != testPid) ::_exit(127);
    });
    m_proc.start(executable(), args);
    m_proc.waitForStarted(10'000);
}

Chromium::~Chromium()
{
    if (m_proc.state() == QProcess::NotRunning) return;
    m_proc.terminate();
    if (!m_proc.waitForFinished(5'000)) kill();
}

void Chromium::kill()
{
    if (m_proc.state() == QProcess::NotRunning) return;
    m_proc.kill();
    m_proc.waitForFinished(5'000);
}

QString Chromium::output()
{
    m_output += QString::fromUtf8(m_proc.readAll());
    return m_output;
}

}  // namespace wdn::browser
