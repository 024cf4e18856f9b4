#include "monitors/mac_tabs.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

#ifndef WDN_SHORTS_DOMAIN
#define WDN_SHORTS_DOMAIN "youtube.com"
#endif
#ifndef WDN_SHORTS_HOME
#define WDN_SHORTS_HOME "https://www.youtube.com/"
#endif
#ifndef WDN_FB_DOMAIN
#define WDN_FB_DOMAIN "facebook.com"
#endif
#ifndef WDN_FB_SHORT_DOMAIN
#define WDN_FB_SHORT_DOMAIN "fb.watch"
#endif
#ifndef WDN_FB_HOME
#define WDN_FB_HOME "https://www.facebook.com/"
#endif

namespace wdn::ui {

const std::array<BrowserInfo, 5> kBrowsers{{
    {"com.apple.Safari", "Safari", "Safari.app"},
    {"com.google.Chrome", "Google Chrome", "Google Chrome.app"},
    {"com.microsoft.edgemac", "Microsoft Edge", "Microsoft Edge.app"},
    {"com.brave.Browser", "Brave Browser", "Brave Browser.app"},
    {"company.thebrowser.Browser", "Arc", "Arc.app"},
}};

namespace {

constexpr char kOsascript[] = "/usr/bin/osascript";
constexpr int kErrorTextMax = 200;
const QDateTime kLongAgo = QDateTime(QDate(2000, 1, 1), QTime(0, 0));

int64_t wholeSeconds(const QDateTime& from, const QDateTime& to) { return from.msecsTo(to) / 1000; }

std::string trimmed(const QByteArray& bytes) { return QString::fromUtf8(bytes).trimmed().toStdString(); }

// The first n characters (code points, not bytes) of a text.
std::string firstChars(const std::string& text, int n)
{
    const QString q = QString::fromStdString(text);
    if (q.size() <= n) return text;
    int cut = n;
    if (q.at(cut - 1).isHighSurrogate()) --cut;
    return q.left(cut).toStdString();
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::string joinLines(const std::vector<std::pair<int, std::string>>& leveled)
{
    std::string out;
    for (size_t i = 0; i < leveled.size(); ++i) {
        if (i) out += '\n';
        out += std::string(static_cast<size_t>(leveled[i].first) * 2, ' ') + leveled[i].second;
    }
    return out;
}

// The domain standing at the start of the text or right after "/" or ".".
QString domainAt(const char* domain)
{
    return QStringLiteral("(?:^|[/.])") + QRegularExpression::escape(QString::fromUtf8(domain));
}

const QRegularExpression& shortsRule()
{
    static const QRegularExpression re(domainAt(WDN_SHORTS_DOMAIN) + QStringLiteral("/shorts(?:[/?#]|$)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& facebookRule()
{
    static const QRegularExpression re(
        domainAt(WDN_FB_DOMAIN) + QStringLiteral("/(?:reels?|watch|[^/?#\\s]+/videos)(?:[/?#]|$)") +
            QStringLiteral("|") + domainAt(WDN_FB_SHORT_DOMAIN) + QStringLiteral("(?:[/?#]|$)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

std::string processFailure(const ProcessResult& r)
{
    if (!r.started) return std::string("could not run ") + kOsascript;
    return std::string("timed out after ") + std::to_string(MacTabGuard::kScriptTimeoutMs / 1000) + " s";
}

}  // namespace

std::optional<std::string> browserOf(const std::string& path)
{
    for (const auto& b : kBrowsers) {
        const std::string folder = std::string("/") + b.folder;
        if (path.ends_with(folder + "/") || path.ends_with(folder)) return std::string(b.name);
    }
    return std::nullopt;
}

std::optional<std::string> bundleIdOf(const std::string& browser)
{
    for (const auto& b : kBrowsers)
        if (browser == b.name) return std::string(b.bundleId);
    return std::nullopt;
}

std::string listScript(const std::string& browser)
{
    const std::string k = browser == "Safari" ? "current" : "active";
    return joinLines({
        {0, "if application \"" + browser + "\" is running then"},
        {1, "with timeout of 4 seconds"},
        {2, "tell application \"" + browser + "\""},
        {3, "set out to \"\""},
        {3, "try"},
        {4, "set out to \"A \" & (URL of " + k + " tab of front window as text) & linefeed"},
        {3, "end try"},
        {3, "set wi to 0"},
        {3, "repeat with w in windows"},
        {4, "set wi to wi + 1"},
        {4, "set ti to 0"},
        {4, "repeat with t in tabs of w"},
        {5, "set ti to ti + 1"},
        {5, "try"},
        {6, "set out to out & wi & \" \" & ti & \" \" & (URL of t as text) & linefeed"},
        {5, "end try"},
        {4, "end repeat"},
        {3, "end repeat"},
        {3, "return out"},
        {2, "end tell"},
        {1, "end timeout"},
        {0, "end if"},
    });
}

std::string setScript(const std::string& browser, const std::vector<BlockedTab>& tabs)
{
    std::vector<std::pair<int, std::string>> out{
        {0, "if application \"" + browser + "\" is running then"},
        {1, "with timeout of 4 seconds"},
        {2, "tell application \"" + browser + "\""},
    };
    for (const auto& t : tabs) {
        out.push_back({3, "try"});
        out.push_back({4, "set URL of tab " + std::to_string(t.tab) + " of window " + std::to_string(t.window) +
                              " to \"" + t.target + "\""});
        out.push_back({3, "end try"});
    }
    out.push_back({2, "end tell"});
    out.push_back({1, "end timeout"});
    out.push_back({0, "end if"});
    return joinLines(out);
}

std::optional<std::string> activeUrlOf(const std::string& output)
{
    for (const auto& line : lines(output))
        if (line.starts_with("A ")) return QString::fromStdString(line.substr(2)).trimmed().toStdString();
    return std::nullopt;
}

bool isShortVideoUrl(const std::string& url) { return shortsRule().match(QString::fromStdString(url)).hasMatch(); }

bool isFacebookVideoUrl(const std::string& url)
{
    return facebookRule().match(QString::fromStdString(url)).hasMatch();
}

const std::string& shortVideoHome()
{
    static const std::string home = WDN_SHORTS_HOME;
    return home;
}

const std::string& facebookHome()
{
    static const std::string home = WDN_FB_HOME;
    return home;
}

std::vector<BlockedTab> blockedTabs(const std::string& output, bool blockShorts, bool blockFbVideo)
{
    static const QRegularExpression tabLine(QStringLiteral("^(\\d+) (\\d+) (.*)$"));
    std::vector<BlockedTab> out;
    for (const auto& raw : lines(output)) {
        const auto m = tabLine.match(QString::fromStdString(raw).trimmed());
        if (!m.hasMatch()) continue;
        bool okWindow = false, okTab = false;
        const int window = m.captured(1).toInt(&okWindow);
        const int tab = m.captured(2).toInt(&okTab);
        if (!okWindow || !okTab) continue;
        const std::string url = m.captured(3).toStdString();
        if (blockShorts && isShortVideoUrl(url)) out.push_back({window, tab, shortVideoHome()});
        else if (blockFbVideo && isFacebookVideoUrl(url)) out.push_back({window, tab, facebookHome()});
    }
    return out;
}

MacTabGuard::MacTabGuard(Deps deps)
    : m_deps(std::move(deps)),
      m_tabsAt(kLongAgo),
      m_lastRun(kLongAgo),
      m_webAt(kLongAgo),
      m_diagAt(kLongAgo),
      m_self(std::make_shared<MacTabGuard*>(this))
{
}

MacTabGuard::~MacTabGuard() = default;

std::vector<std::string> MacTabGuard::seenDomains() const
{
    std::vector<std::string> out;
    for (const auto& [domain, at] : m_seen) out.push_back(domain);
    return out;
}

void MacTabGuard::write(const char* name, const Json& report) { m_deps.write(QString::fromUtf8(name), report); }

void MacTabGuard::setOk(bool ok)
{
    m_autoOk = ok;
    automation().set(ok);
}

void MacTabGuard::diag(Json record)
{
    const QDateTime now = m_deps.clock.now();
    const std::string text = json::dump(record);
    if (text == m_diagText && wholeSeconds(m_diagAt, now) < 5 * 60) return;
    m_diagText = text;
    m_diagAt = now;
    record["at"] = formatUtcIso(now);
    write("mac_tabs_diag.json", record);
}

void MacTabGuard::noteActive(const std::optional<std::string>& url, const QDateTime& now)
{
    if (url) {
        const QUrl parsed(QString::fromStdString(*url), QUrl::StrictMode);
        const std::string host = parsed.isValid() ? parsed.host().toLower().toStdString() : std::string();
        if (host.find('.') != std::string::npos) {
            auto it = std::find_if(m_seen.begin(), m_seen.end(), [&](const auto& e) { return e.first == host; });
            if (it != m_seen.end()) it->second = now;
            else m_seen.emplace_back(host, now);
        }
    }
    std::erase_if(m_seen, [&](const auto& e) { return wholeSeconds(e.second, now) >= 3 * 60; });
    std::vector<std::string> sorted = seenDomains();
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (size_t i = 0; i < sorted.size(); ++i) text += (i ? "," : "") + sorted[i];
    if (text == m_webText && wholeSeconds(m_webAt, now) < 60) return;
    m_webText = text;
    m_webAt = now;
    write("mac_web.json", Json{{"domains", seenDomains()}, {"at", formatUtcIso(now)}});
}

void MacTabGuard::front(const std::optional<std::string>& path,
                        std::function<void(std::optional<std::string>, std::string)> done)
{
    auto fromPath = [path, done] { done(path ? browserOf(*path) : std::nullopt, path ? *path : std::string("-")); };
    if (!m_deps.hub) {
        fromPath();
        return;
    }
    m_deps.hub->invoke("wdn/perm", "front", nullptr, [fromPath, done](const platform::ChannelResult& r) {
        if (!r.isValue()) {
            fromPath();
            return;
        }
        auto text = [&r](const char* key) {
            if (!r.value.is_object()) return std::string();
            const auto it = r.value.find(key);
            return it != r.value.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        const std::string id = text("id"), frontPath = text("path");
        if (id.empty() && frontPath.empty()) {
            fromPath();
            return;
        }
        std::optional<std::string> browser;
        for (const auto& b : kBrowsers)
            if (id == b.bundleId) browser = b.name;
        if (!browser) browser = browserOf(frontPath);
        done(browser, id.empty() ? frontPath : id);
    });
}

void MacTabGuard::automationOf(const std::string& browser, std::function<void(int)> done)
{
    const auto id = bundleIdOf(browser);
    if (!id || !m_deps.hub) {
        done(kAutomationGranted);
        return;
    }
    // An absent answer is granted; an answer that is no number is an error, which counts as granted.
    auto statusOf = [](const platform::ChannelResult& r) -> std::optional<int> {
        if (!r.isValue()) return std::nullopt;
        if (r.value.is_null()) return kAutomationGranted;
        if (!r.value.is_number()) return std::nullopt;
        return static_cast<int>(json::numberAsInt(r.value).value_or(0));
    };
    std::weak_ptr<MacTabGuard*> self = m_self;
    m_deps.hub->invoke(
        "wdn/perm", "automation", Json{{"bundle", *id}, {"ask", false}},
        [self, id = *id, done, statusOf](const platform::ChannelResult& r) {
            auto guard = self.lock();
            if (!guard) return;
            MacTabGuard* g = *guard;
            const auto status = statusOf(r);
            if (!status) {
                done(kAutomationGranted);
                return;
            }
            const QDateTime now = g->m_deps.clock.now();
            const auto asked = g->m_askedAt.find(id);
            const bool askAgain = *status != kAutomationGranted && *status != kAutomationNotRunning &&
                                  (asked == g->m_askedAt.end() || wholeSeconds(asked->second, now) >= 10 * 60);
            if (!askAgain) {
                done(*status);
                return;
            }
            g->m_askedAt[id] = now;
            g->m_deps.hub->invoke("wdn/perm", "automation", Json{{"bundle", id}, {"ask", true}},
                                  [first = *status, done, statusOf](const platform::ChannelResult& again) {
                                      if (!again.isValue()) {
                                          done(kAutomationGranted);
                                          return;
                                      }
                                      if (again.value.is_null()) {
                                          done(first);
                                          return;
                                      }
                                      done(statusOf(again).value_or(kAutomationGranted));
                                  });
        });
}

void MacTabGuard::tick(bool blockFbVideo, std::optional<std::string> frontPath, bool blockShorts,
                       std::function<void()> done)
{
    if (m_busy) return;
    m_busy = true;
    std::weak_ptr<MacTabGuard*> self = m_self;
    // Every path of the step ends here.
    auto finish = [self, done] {
        if (auto g = self.lock()) (*g)->m_busy = false;
        if (done) done();
    };
    auto fail = [self, finish](const std::string& err) {
        if (auto g = self.lock()) (*g)->diag(Json{{"step", "error"}, {"err", firstChars(err, kErrorTextMax)}});
        finish();
    };

    front(frontPath, [self, finish, fail, blockFbVideo, blockShorts](std::optional<std::string> browser,
                                                                      std::string fg) {
        auto guard = self.lock();
        if (!guard) return;
        MacTabGuard* g = *guard;
        if (!browser) {
            g->diag(Json{{"fg", fg}, {"step", "not-browser"}});
            finish();
            return;
        }
        if (!blockFbVideo && !blockShorts && wholeSeconds(g->m_lastRun, g->m_deps.clock.now()) < 5) {
            finish();
            return;
        }
        g->m_lastRun = g->m_deps.clock.now();
        g->automationOf(*browser, [self, finish, fail, fg, app = *browser, blockFbVideo, blockShorts](int perm) {
            auto guard = self.lock();
            if (!guard) return;
            MacTabGuard* g = *guard;
            g->m_autoStatus[app] = perm;
            if (perm != kAutomationGranted && perm != kAutomationNotRunning) {
                g->setOk(false);
                g->diag(Json{{"fg", fg}, {"app", app}, {"perm", perm}, {"step", "no-permission"}});
                finish();
                return;
            }
            g->m_deps.runner.runAsync(
                kOsascript, {QStringLiteral("-e"), QString::fromStdString(listScript(app))}, kScriptTimeoutMs,
                [self, finish, fail, fg, app, perm, blockFbVideo, blockShorts](const ProcessResult& r) {
                    auto guard = self.lock();
                    if (!guard) return;
                    MacTabGuard* g = *guard;
                    if (!r.started || r.timedOut) {
                        fail(processFailure(r));
                        return;
                    }
                    if (r.exitCode != 0) {
                        const std::string err = trimmed(r.stdErr);
                        if (err.find("-1743") != std::string::npos || err.find("-1744") != std::string::npos)
                            g->setOk(false);
                        g->diag(Json{{"fg", fg},
                                     {"app", app},
                                     {"perm", perm},
                                     {"step", "osascript"},
                                     {"exit", r.exitCode},
                                     {"err", firstChars(err, kErrorTextMax)}});
                        finish();
                        return;
                    }
                    g->setOk(true);
                    if (wholeSeconds(g->m_tabsAt, g->m_deps.clock.now()) >= 15) {
                        g->m_tabsAt = g->m_deps.clock.now();
                        g->write("mac_tabs.json", Json{{"at", formatUtcIso(g->m_tabsAt)}});
                    }
                    const std::string out = r.stdOut.toStdString();
                    const auto active = activeUrlOf(out);
                    g->noteActive(active, g->m_deps.clock.now());
                    const auto blocked = blockedTabs(out, blockShorts, blockFbVideo);
                    int tabs = 0;
                    for (const auto& line : lines(out))
                        if (!line.empty() && !line.starts_with("A ")) ++tabs;
                    Json host = nullptr;
                    if (active) {
                        const QUrl url(QString::fromStdString(*active), QUrl::StrictMode);
                        if (url.isValid() && !url.host().isEmpty()) host = url.host().toStdString();
                    }
                    g->diag(Json{{"fg", fg},
                                 {"app", app},
                                 {"perm", perm},
                                 {"step", "ok"},
                                 {"tabs", tabs},
                                 {"host", host},
                                 {"shorts", blockShorts},
                                 {"fb", blockFbVideo}});
                    if (blocked.empty()) {
                        finish();
                        return;
                    }
                    g->m_deps.runner.runAsync(
                        kOsascript, {QStringLiteral("-e"), QString::fromStdString(setScript(app, blocked))},
                        kScriptTimeoutMs, [self, finish, fail, fg, app, n = int(blocked.size())](const ProcessResult& r) {
                            auto guard = self.lock();
                            if (!guard) return;
                            if (!r.started || r.timedOut) {
                                fail(processFailure(r));
                                return;
                            }
                            (*guard)->diag(Json{{"fg", fg},
                                                {"app", app},
                                                {"step", "blocked"},
                                                {"n", n},
                                                {"exit", r.exitCode},
                                                {"err", trimmed(r.stdErr)}});
                            finish();
                        });
                });
        });
    });
}

}  // namespace wdn::ui
