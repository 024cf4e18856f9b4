#pragma once
// A status page in virtual time: a temporary shared folder, a fake window, a hub whose "wdn/lock"
// answers as scripted, fake session probes and folder watch, and a fake agent that answers the
// requests it finds in the inbox.

#include "fake_watches.h"
#include "status/status_page.h"
#include "widgets/overlay.h"

#include "wdn/i18n.h"
#include "wdn/platform/fake/window.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace wdn::ui::testing {

struct FakeProbes : SessionProbes {
    std::optional<std::string> front;
    std::vector<std::string> apps;
    PermissionGrants grants;
    std::optional<bool> automationState;
    int foregroundCalls = 0, openAppsCalls = 0, permissionCalls = 0;
    // While set, the frontmost-app probe keeps its answer until release() (a slow refresh).
    bool hold = false;
    std::vector<std::function<void()>> held;

    void foregroundApp(std::function<void(std::optional<std::string>)> done) override
    {
        ++foregroundCalls;
        auto answer = [this, done] { done(front); };
        if (hold)
            held.push_back(answer);
        else
            answer();
    }
    void openApps(std::function<void(std::vector<std::string>)> done) override
    {
        ++openAppsCalls;
        done(apps);
    }
    void permissions(std::function<void(PermissionGrants)> done) override
    {
        ++permissionCalls;
        done(grants);
    }
    std::optional<bool> automation() const override { return automationState; }
    void release()
    {
        auto pending = std::move(held);
        held.clear();
        for (auto& f : pending) f();
    }
};

// Answers "auth" and "pair" requests found in the inbox, once per poll of its own.
struct FakeAgent {
    struct Seen {
        QString name;
        Json request;
        mode_t mode = 0;
    };
    // Gives the answer for a request, or none to leave it unanswered (and in place).
    std::function<std::optional<Json>(const QString& name, const Json& request)> answer;
    std::vector<Seen> seen;
};

struct StatusFixture : ::testing::Test {
    QTemporaryDir dir;
    SharedFolder folders;
    VirtualTime time;
    platform::fake::FakeWindow window;
    platform::ChannelHub hub;
    FakeProbes probes;
    FakeWatches watches;
    FakeProcessRunner processes;
    FakeAgent agent;
    QWidget host;
    std::vector<bool> kioskCalls;
    std::optional<bool> kioskAnswer = true;  // none: no handler answers
    std::vector<WindowMode> modes;
    int quits = 0;
    std::unique_ptr<StatusPageState> state;

    StatusFixture()
    {
        setCoreLanguage("en");
        folders = SharedFolder::under(dir.path());
        QDir().mkpath(folders.shared);
        window.workArea = QRect(0, 0, 1280, 800);
        host.resize(440, 680);
        hub.setHandler("wdn/lock", [this](const platform::MethodCall& call, platform::Reply reply) {
            kioskCalls.push_back(call.argument.is_boolean() && call.argument.get<bool>());
            if (kioskAnswer)
                reply.value(*kioskAnswer);
            else
                reply.notImplemented();
        });
    }
    ~StatusFixture() override
    {
        if (state) state->dispose();
        state.reset();
        settle();
    }

    StatusPageState& make(bool startIt = true)
    {
        StatusPageEnv env(folders, hub, window, probes);
        env.clock = &time;
        env.timers = &time;
        env.watches = watches.factory();
        env.processes = &processes;
        env.webOrigin = "https://wardlyn.example";
        env.hostName = "kids-mac";
        env.windowModeChanged = [this](WindowMode m) { modes.push_back(m); };
        env.quit = [this] { ++quits; };
        state = std::make_unique<StatusPageState>(env);
        state->setOverlayHost(&host);
        if (startIt) state->start();
        settle();
        return *state;
    }

    // Lets queued channel answers arrive.
    static void settle()
    {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Moves virtual time in small steps; the fake agent looks at the inbox at each step.
    void advance(int64_t ms, int64_t stepMs = 50)
    {
        for (int64_t done = 0; done < ms; done += stepMs) {
            settle();
            answerInbox();
            time.advance(std::min(stepMs, ms - done));
            settle();
        }
        settle();
    }

    void answerInbox()
    {
        if (!agent.answer) return;
        const auto names = QDir(folders.inbox).entryList({"auth-*.json", "pair-*.json"}, QDir::Files, QDir::Name);
        for (const QString& file : names) {
            const QString path = folders.inbox + "/" + file;
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) continue;
            const auto request = json::parseObject(f.readAll().toStdString());
            f.close();
            struct stat st {};
            ::stat(QFile::encodeName(path).constData(), &st);
            const QString name = file.chopped(5);
            agent.seen.push_back({name, request.value_or(Json()), st.st_mode & 07777});
            if (auto a = agent.answer(name, request.value_or(Json()))) {
                QFile::remove(path);
                writeFile(folders.shared + "/" + name + ".result", json::dump(*a));
            }
        }
    }

    static void writeFile(const QString& path, const std::string& text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.data(), static_cast<qint64>(text.size()));
    }
    void writeStatus(const Json& status) { writeFile(folders.shared + "/status.json", json::dump(status)); }
    void writeStatusText(const std::string& text) { writeFile(folders.shared + "/status.json", text); }

    std::optional<Json> inbox(const QString& name) const
    {
        QFile f(folders.inbox + "/" + name);
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return json::parseObject(f.readAll().toStdString());
    }
    bool inInbox(const QString& name) const { return QFileInfo::exists(folders.inbox + "/" + name); }

    // The overlay of that name on the host, if one is open.
    QWidget* overlay(const char* name) const
    {
        for (auto* w : host.findChildren<QWidget*>(name))
            if (w->isVisible() || !w->isHidden()) return w;
        return nullptr;
    }
    template <typename T>
    T* child(QWidget* root, const char* name) const
    {
        return root ? root->findChild<T*>(name) : nullptr;
    }
    void click(QWidget* root, const char* name)
    {
        auto* b = child<QAbstractButton>(root, name);
        ASSERT_TRUE(b) << name;
        b->click();
        settle();
    }
    QString snack() const
    {
        auto* l = host.findChild<QLabel*>("snackBar");
        return l ? l->text() : QString();
    }

    static Json paired(Json extra = Json::object())
    {
        Json s{{"managed", true}, {"summary", "45 min left today"}, {"locked", false}, {"lockReason", nullptr},
               {"remainingMin", 45}, {"dailyLimitMin", 120}, {"usedMin", 75}, {"pausedUntil", nullptr},
               {"lang", "en"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
        return s;
    }
    static Json locked(Json extra = Json::object())
    {
        Json s = paired({{"locked", true}, {"lockReason", "dailyLimit"}, {"remainingMin", 0}, {"usedMin", 120},
                         {"summary", "Time is up for today"}});
        for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
        return s;
    }
};

}  // namespace wdn::ui::testing
