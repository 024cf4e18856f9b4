#include "wdn/platform/channel_hub.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace wdn;
using namespace wdn::platform;

namespace {

struct Answer {
    ChannelResult result;
    QThread* thread = nullptr;
};

// Calls and collects every answer that arrives while the event loop runs for a while.
std::vector<Answer> callAndWait(ChannelHub& hub, const std::string& channel, const std::string& method,
                                Json arg = nullptr, bool* calledInside = nullptr)
{
    std::vector<Answer> answers;
    bool inside = true;
    hub.invoke(channel, method, std::move(arg), [&](const ChannelResult& r) {
        answers.push_back({r, QThread::currentThread()});
        if (inside && calledInside) *calledInside = true;
    });
    inside = false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 150) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return answers;
}

}  // namespace

TEST(ChannelHub, EveryCallGetsExactlyOneAnswerAfterItReturns)
{
    ChannelHub hub;
    hub.setHandler("t/ch", [](const MethodCall& c, Reply r) {
        if (c.method == "value") r.value(c.argument);
        else if (c.method == "error") r.error("bad", "no good");
        else if (c.method == "twice") {
            r.value(1);
            r.value(2);
            r.error("x", "y");
        }
        else if (c.method == "drop") return;
        else if (c.method == "throw") throw std::runtime_error("boom");
        else r.notImplemented();
    });
    struct Case {
        std::string channel, method;
        ChannelResult::Kind kind;
        Json value;
        std::string code;
    } cases[] = {
        {"t/ch", "value", ChannelResult::Kind::Value, Json{{"a", 1}}, ""},
        {"t/ch", "error", ChannelResult::Kind::Error, nullptr, "bad"},
        {"t/ch", "twice", ChannelResult::Kind::Value, 1, ""},
        {"t/ch", "drop", ChannelResult::Kind::Error, nullptr, "no_answer"},
        {"t/ch", "throw", ChannelResult::Kind::Error, nullptr, "error"},
        {"t/ch", "unknown", ChannelResult::Kind::NotImplemented, nullptr, ""},
        {"t/none", "value", ChannelResult::Kind::NotImplemented, nullptr, ""},
    };
    for (const auto& c : cases) {
        bool inside = false;
        auto answers = callAndWait(hub, c.channel, c.method, c.value, &inside);
        ASSERT_EQ(answers.size(), 1u) << c.method;
        EXPECT_FALSE(inside) << c.method;
        EXPECT_EQ(answers[0].result.kind, c.kind) << c.method;
        EXPECT_EQ(answers[0].result.code, c.code) << c.method;
        if (c.kind == ChannelResult::Kind::Value) {
            EXPECT_EQ(answers[0].result.value, c.value) << c.method;
        }
        EXPECT_EQ(answers[0].thread, hub.thread());
    }
}

TEST(ChannelHub, AnswersFromOtherThreadsArriveOnTheHubThread)
{
    ChannelHub hub;
    std::vector<std::thread> workers;
    hub.setHandler("t/slow", [&](const MethodCall& c, Reply r) {
        workers.emplace_back([c, r] { r.value(c.argument); r.value("late"); });
    });
    std::vector<Answer> answers;
    for (int i = 0; i < 5; ++i)
        hub.invoke("t/slow", "m", i, [&](const ChannelResult& r) { answers.push_back({r, QThread::currentThread()}); });
    QElapsedTimer t;
    t.start();
    while (answers.size() < 5 && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (auto& w : workers) w.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(answers.size(), 5u);
    std::vector<int> got;
    for (const auto& a : answers) {
        EXPECT_EQ(a.thread, hub.thread());
        got.push_back(a.result.value.get<int>());
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ChannelHub, RemovedChannelAnswersNotImplemented)
{
    ChannelHub hub;
    hub.setHandler("t/x", [](const MethodCall&, Reply r) { r.value(true); });
    EXPECT_TRUE(hub.hasChannel("t/x"));
    hub.setHandler("t/x", nullptr);
    EXPECT_FALSE(hub.hasChannel("t/x"));
    auto answers = callAndWait(hub, "t/x", "m");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].result.isNotImplemented());
}
