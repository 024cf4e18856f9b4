// The real agent against what a child at the keyboard (or a hostile network) can do to it: a
// backend answer that redirects elsewhere, inbox names that forge or flood the log, and a day
// filled with junk domains before the limited site is visited.
#include "backend_paths.h"
#include "inbox.h"
#include "log.h"
#include "support.h"

#include "wdn/device_records.h"
#include "wdn/testing/qt_wait.h"
#include "wdn/time.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString nowIso() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

size_t visitedDomains(const DataFolder& data)
{
    const auto state = readJsonObject(data.paths().state());
    if (!state || !state->contains("usage") || !(*state)["usage"].contains("visits")) return 0;
    return (*state)["usage"]["visits"].size();
}

bool blocked(const DataFolder& data, const std::string& app)
{
    const auto status = data.status();
    if (!status || !status->contains("blockedApps")) return false;
    const Json& apps = (*status)["blockedApps"];
    return std::find(apps.begin(), apps.end(), Json(app)) != apps.end();
}

// The parents limit YouTube to 5 minutes a day: one 5-minute period of visits spends it.
const Json kSiteLimit = Json{{"web", Json{{"enabled", true}, {"siteLimits", Json{{"youtube.com", 5}}}}}};

}  // namespace

// A backend answer that redirects (to another host, or to the cloud metadata address) is a
// failure: no request of the agent, paired or pairing, ever reaches the place it names.
TEST(AgentChildGuardSession, BackendRedirectsNeverCarryTheTokenElsewhere)
{
    PlainHttpServer elsewhere(okAnswer());
    for (const QString& place : {elsewhere.origin() + "/steal", QStringLiteral("http://169.254.169.254/latest/")}) {
        PlainHttpServer backend(redirectAnswer(307, place));
        DataFolder data{backend.origin()};
        ASSERT_TRUE(writePrivateJson(data.paths().config(),
                                     DeviceConfig{"d1", "SECRET-TOKEN", "Na", "hw", "2026-01-01T00:00:00.000Z"}.toJson()));
        AgentProcess agent(data, 200);
        // The policy and the device socket have both been tried.
        ASSERT_TRUE(waitUntil([&] {
            QByteArray all;
            for (const auto& h : backend.heads()) all += h;
            return all.contains(paths::kPolicy) && all.contains(paths::kDeviceSocket);
        }, 20'000)) << agent.errors().toStdString();
        ::wdn::test::pause(1'000);
        EXPECT_TRUE(agent.running());
        EXPECT_TRUE(agent.errors().contains("chuyển hướng bị từ chối")) << agent.errors().toStdString();
    }

    // Pairing: the code goes nowhere else either, and the app hears of a refusal.
    PlainHttpServer backend(redirectAnswer(302, elsewhere.origin() + "/steal"));
    DataFolder data{backend.origin()};
    AgentProcess agent(data, 200);
    data.inboxJson("pair-1-1.json", Json{{"code", "1234-5678"}, {"name", "Na"}});
    ASSERT_TRUE(waitUntil([&] { return data.result("pair-1-1").has_value(); }, 15'000)) << agent.errors().toStdString();
    EXPECT_EQ((*data.result("pair-1-1"))["ok"], false);
    EXPECT_FALSE(QFile::exists(data.paths().config()));

    EXPECT_TRUE(elsewhere.heads().isEmpty()) << elsewhere.heads().value(0).toStdString();
}

// Inbox names are the child's: one with a line break writes no line of its own, and thousands
// of them fill the log without taking with it what was logged before them.
TEST(AgentChildGuardSession, InboxNamesNeitherForgeNorWipeTheLog)
{
    StandIn be;
    DataFolder data{be.origin()};
    ASSERT_TRUE(pairDevice(be, data));
    // What the log held before: history, then enough to be near its cap.
    {
        QFile log(data.paths().log());
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write("[2026-12-01 08:00:00] history before the flood\n");
        const QByteArray filler = "[2026-12-01 08:00:01] " + QByteArray(200, 'x') + "\n";
        while (log.size() < kLogCapBytes - 100 * 1024) log.write(filler);
    }
    const QString forged = QStringLiteral("evil\n[2026-12-17 07:00:00] Mở khoá máy\n.txt");
    QDir().mkpath(data.paths().inbox);
    data.inbox(forged, "x");
    DataFolder::touch(data.paths().inbox + "/" + forged, -120'000);
    for (int i = 0; i < 2'000; ++i) {
        const QString name = QStringLiteral("old-%1-%2.txt").arg(i).arg(QString(40, QLatin1Char('n')));
        data.inbox(name, "x");
        DataFolder::touch(data.paths().inbox + "/" + name, -120'000);
    }
    AgentProcess agent(data, 200);
    ASSERT_TRUE(waitUntil([&] { return QDir(data.paths().inbox).entryList(QDir::Files).isEmpty(); }, 30'000))
        << agent.errors().toStdString();
    ::wdn::test::pause(500);

    const QByteArray log = readAll(data.paths().log());
    const QByteArray previous = readAll(data.paths().log() + ".1");
    const QByteArray all = previous + log;
    EXPECT_FALSE(all.contains("\n[2026-12-17 07:00:00] Mở khoá máy")) << "a forged line";
    EXPECT_TRUE(all.contains("history before the flood"));
    EXPECT_LE(log.size(), kLogCapBytes + 4096);
    EXPECT_LE(previous.size(), kLogCapBytes + 4096);
}

// A day filled to its bound with junk domains (the child writes them into "mac_web.json") still
// counts the site the parents limit, and blocks it once its minutes are spent.
TEST(AgentChildGuardSession, AJunkFilledDayStillCountsTheLimitedSite)
{
    StandIn be;
    DataFolder data{be.origin()};
    ASSERT_TRUE(pairDevice(be, data, kSiteLimit));
    AgentProcess agent(data, 200);
    ASSERT_TRUE(waitUntil([&] { return data.statusValue("webFilter") != nullptr; }, 15'000))
        << agent.errors().toStdString();
    for (int round = 0; round < 12; ++round) {
        Json domains = Json::array();
        for (int i = 0; i < 100; ++i) domains.push_back("junk" + std::to_string(round * 100 + i) + ".example");
        data.inboxJson("mac_web.json", Json{{"at", nowIso().toStdString()}, {"domains", domains}});
        const size_t want = std::min<size_t>((round + 1) * 100, UsageDay::kMaxVisitedDomains);
        ASSERT_TRUE(waitUntil([&] { return visitedDomains(data) >= want; }, 10'000))
            << round << " " << visitedDomains(data);
    }
    ::wdn::test::pause(600);
    EXPECT_EQ(visitedDomains(data), UsageDay::kMaxVisitedDomains);  // the junk is bounded
    EXPECT_FALSE(blocked(data, "YouTube"));

    data.inboxJson("mac_web.json", Json{{"at", nowIso().toStdString()}, {"domains", {"www.youtube.com"}}});
    EXPECT_TRUE(waitUntil([&] { return blocked(data, "YouTube"); }, 10'000))
        << readAll(data.paths().state()).right(400).toStdString();
}

// A day saved before the bound (1,500 junk domains, the limited site last) loads bounded: the
// limited site is kept and still counts, the junk beyond the bound goes.
TEST(AgentChildGuardSession, ADaySavedBeforeTheBoundLoadsBounded)
{
    StandIn be;
    DataFolder data{be.origin()};
    ASSERT_TRUE(pairDevice(be, data, kSiteLimit));
    const QDateTime now = QDateTime::currentDateTime();
    Json visits = Json::object();
    for (int i = 0; i < 1'500; ++i) visits["junk" + std::to_string(i) + ".example"] = Json::array({0});
    visits["www.youtube.com"] = Json::array({visitSlot(now)});
    ASSERT_TRUE(writePrivateJson(data.paths().state(),
                                 Json{{"policy", Json::object()}, {"usageDay", dayKey(now)},
                                      {"usage", Json{{"totalMin", 0}, {"apps", Json::object()},
                                                     {"domains", Json::object()}, {"visits", visits}}}}));
    AgentProcess agent(data, 200);
    ASSERT_TRUE(waitUntil([&] { return blocked(data, "YouTube"); }, 15'000)) << agent.errors().toStdString();
    ASSERT_TRUE(waitUntil([&] { return visitedDomains(data) <= UsageDay::kMaxVisitedDomains; }, 5'000))
        << visitedDomains(data);
    const auto state = readJsonObject(data.paths().state());
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE((*state)["usage"]["visits"].contains("www.youtube.com"));
}
