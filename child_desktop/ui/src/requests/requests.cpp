// Requests to the agent: a JSON file dropped into the inbox, answered by a ".result" file in the
// shared folder that the UI polls for.

#include "requests/pending_ask.h"
#include "requests/requests.h"

#include "wdn/i18n.h"
#include "wdn/ui/shared_folder.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace wdn::ui {

namespace {

constexpr int64_t kPollMs = 500;

Json noServiceAnswer() { return Json{{"ok", false}, {"message", ct("c.noService")}}; }

}  // namespace

QString requestName(const std::string& kind, int64_t epochMs)
{
    const quint32 rand = QRandomGenerator::global()->bounded(quint32(1) << 30);
    return QString::fromStdString(kind) + QLatin1Char('-') + QString::number(epochMs) + QLatin1Char('-') +
           QString::number(rand);
}

QString pairErrorText(const Json& answer)
{
    static const std::pair<const char*, const char*> kTexts[] = {
        {"bad_code", "c.pairBadCode"}, {"rejected", "c.pairRejected"}, {"full", "c.pairFull"},
        {"swapWait", "c.pairSwapWait"}, {"server", "c.pairServer"},    {"timeout", "c.pairTimeout"},
    };
    auto it = answer.find("error");
    if (it != answer.end() && it->is_string())
        for (const auto& [code, key] : kTexts)
            if (it->get_ref<const std::string&>() == code) return qct(key);
    return qct("c.pairNetwork");
}

AgentRequests::AgentRequests(PageHost& page, Deps deps) : m_page(page), m_deps(std::move(deps)) {}

AgentRequests::~AgentRequests() = default;

void AgentRequests::dispose()
{
    for (auto& a : m_asks)
        if (a->secret) QFile::remove(a->requestPath);
    m_asks.clear();
}

bool AgentRequests::writeSecret(const QString& name, const Json& value) const
{
    QDir().mkdir(m_deps.inbox);
    // Owner-only and created here: never through a file or link someone else put in place.
    const QByteArray path = QFile::encodeName(m_page.inboxPath(name));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string text = json::dump(value);
    size_t written = 0;
    bool ok = true;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok) ::unlink(path.constData());
    return ok;
}

void AgentRequests::askRaw(const std::string& kind, const Json& request, int maxPolls, bool secret,
                             std::function<void(std::optional<Json>)> done)
{
    const QString name = requestName(kind, m_deps.clock.nowMs());
    auto pending = std::make_unique<PendingAsk>(m_deps.timers);
    pending->requestPath = m_page.inboxPath(name + QStringLiteral(".json"));
    pending->answerPath = m_page.sharedPath(name + QStringLiteral(".result"));
    pending->secret = secret;
    pending->maxPolls = maxPolls;
    pending->done = std::move(done);
    if (secret)
        writeSecret(name + QStringLiteral(".json"), request);
    else
        m_page.writeJson(name + QStringLiteral(".json"), request);

    PendingAsk* p = pending.get();
    m_asks.push_back(std::move(pending));
    auto finish = [this, p](std::optional<Json> answer) {
        auto it = std::find_if(m_asks.begin(), m_asks.end(), [p](const auto& a) { return a.get() == p; });
        if (it == m_asks.end()) return;
        std::unique_ptr<PendingAsk> own = std::move(*it);
        m_asks.erase(it);
        // The UI stops waiting: a password request never stays behind for a late reader.
        if (own->secret) QFile::remove(own->requestPath);
        own->done(std::move(answer));
    };
    p->timer.every(kPollMs, [p, finish] {
        ++p->polls;
        if (const auto text = readSharedFile(p->answerPath)) {
            // An answer still being written does not decode: it is read again at the next poll.
            if (auto answer = json::parseObject(text->toStdString())) {
                QFile::remove(p->answerPath);
                finish(std::move(answer));
                return;
            }
        }
        if (p->polls >= p->maxPolls) finish(std::nullopt);
    });
}

void AgentRequests::ask(const std::string& kind, const Json& request, std::function<void(Json)> done)
{
    askRaw(kind, request, kAskPolls, false,
           [done = std::move(done)](std::optional<Json> answer) { done(answer ? *answer : noServiceAnswer()); });
}

void AgentRequests::parentAuth(const std::string& action, const std::string& password, int minutes,
                                 std::function<void(Json)> done)
{
    const Json request{{"type", "parent_auth"}, {"action", action}, {"password", password}, {"minutes", minutes}};
    askRaw("auth", request, kAskPolls, true,
           [done = std::move(done)](std::optional<Json> answer) { done(answer ? *answer : noServiceAnswer()); });
}

void AgentRequests::resumeNow()
{
    QPointer<AgentRequests> self(this);
    parentAuth("resume", "", kDefaultPauseMinutes, [self](Json answer) {
        if (!self || !self->m_page.mounted()) return;
        const QString message = QString::fromStdString(json::textForm(answer.value("message", Json(""))));
        self->m_page.refresh([self, message] {
            if (self) self->m_page.showMessage(message, kMessageShowMs);
        });
    });
}

void AgentRequests::pair(const QString& code, std::function<void(std::optional<QString>)> done)
{
    const Json request{{"code", code.toStdString()}, {"name", m_deps.hostName.toStdString()}};
    QPointer<AgentRequests> self(this);
    askRaw("pair", request, kPairPolls, false, [self, done = std::move(done)](std::optional<Json> answer) {
        if (!answer) {
            done(qct("c.noService"));
            return;
        }
        if (answer->value("ok", Json()) == Json(true)) {
            if (!self) return;
            self->m_page.refresh([done] { done(std::nullopt); });
            return;
        }
        done(pairErrorText(*answer));
    });
}

}  // namespace wdn::ui
