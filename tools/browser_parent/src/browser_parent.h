#pragma once
// A real browser as the parent of the child's sessions: Debian's Chromium, headless, with its
// fake camera and microphone, runs the parent page (parent.html) that the test serves on its
// own loopback server. The page reports what it sees and takes the test's commands through two
// routes on that server, so the browser needs nothing but its command line.

#include "http_server.h"

#include "wdn/json.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wdn::browser {

// The routes the pages use on a test's server: "/browser/parent.html", "/browser/next" (the
// commands waiting for a page) and "/browser/report" (what a page saw).
class PageHub {
public:
    explicit PageHub(dev::HttpServer& server);

    // The page's address with its settings (id, kind, relay, ...) in the query.
    QString pageUrl(const QUrlQuery& query) const;
    // Queues a command ({"do": ...}) for the page with this id.
    void command(const std::string& id, const Json& cmd);
    // Everything the page reported, oldest first; of one event ("ev") when given.
    std::vector<Json> reports(const std::string& id, const std::string& ev = {}) const;
    std::optional<Json> last(const std::string& id, const std::string& ev) const;
    // Asks the page for its receiving statistics and waits for them (at most timeoutMs).
    std::optional<Json> stats(const std::string& id, int timeoutMs = 10'000);
    // The errors the page reported, one text.
    std::string errors(const std::string& id) const;

private:
    dev::HttpServer& m_server;
    std::map<std::string, std::deque<Json>> m_commands;
    std::map<std::string, std::vector<Json>> m_reports;
};

// One headless Chromium showing one address, with a home, runtime folder and profile of its own.
class Chromium {
public:
    // fakeAudioWav: a WAV file the fake microphone plays in a loop (its default is a beep).
    explicit Chromium(const QString& url, const QString& fakeAudioWav = {},
                      QProcessEnvironment env = QProcessEnvironment::systemEnvironment());
    ~Chromium();
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    bool running() const { return m_proc.state() != QProcess::NotRunning; }
    // The browser's own output so far (for a failure's message).
    QString output();
    // Ends the browser at once, as a parent's program that is killed.
    void kill();

    static QString executable();

private:
    QTemporaryDir m_dir;
    QProcess m_proc;
    QString m_output;
};

}  // namespace wdn::browser
