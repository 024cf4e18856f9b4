// The status document: keys and values, the rewrite rules, the pre-pairing form.
#include "agent_fixture.h"
#include "inbox.h"
#include "log.h"
#include "public_status.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

namespace {

std::vector<std::string> keysOf(const Json& j)
{
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

}  // namespace

TEST(StatusDocument, KeysInOrderWithTheVerdictsValues)
{
    AgentFixture f;
    // Monday 2026-12-14 10:00 local.
    f.vt.set(QDateTime(QDate(2026, 12, 14), QTime(10, 0)));
    f.policy = Json::parse(R"({
        "dailyLimitMin": 90,
        "weeklyLimitsMin": {"1": 120},
        "apps": {"enabled": true, "blockedApps": ["zzz_custom", "roblox"],
                 "customApps": [{"id": "zzz_custom", "name": "Aardvark Game"}]},
        "web": {"enabled": true, "level": "strict", "blockShorts": true, "blockOtherBrowsers": false},
        "schedules": [
          {"id": "s1", "label": "Homework", "days": [3, 1], "start": "09:00", "end": "11:00", "action": "noInternet"},
          {"id": "s2", "label": "Off", "days": [1], "start": "20:00", "end": "21:00", "action": "lock", "enabled": false},
          {"id": "s3", "label": "Night", "days": [1, 2], "start": "22:00", "end": "07:00", "action": "lock"}
        ],
        "screenshots": {"enabled": true, "intervalSec": 120},
        "pcPassword": )" + passwordRecord().dump() + R"(,
        "location": {"enabled": false},
        "install": {"block": true}
    })");
    f.answers[paths::kPolicy] = [&] { return FakeBackend::ok(Json{{"policy", f.policy}, {"locateAt", "L-7"}}); };
    f.start();
    const Json s = f.status();
    EXPECT_EQ(keysOf(s), (std::vector<std::string>{
                             "updatedAt", "managed", "summary", "locked", "lockReason", "remainingMin", "dailyLimitMin",
                             "usedMin", "noInternet", "internetBackAt", "internetOffWhy", "noGames", "webFilter",
                             "blockedApps", "installBlock", "schedules", "appsToday", "screenshots", "shotEverySec",
                             "blockShorts", "blockFbVideo", "pausedUntil", "hasPassword", "lang", "location", "locateAt"}));
    EXPECT_EQ(s["updatedAt"], "2026-12-14T10:00:00.000");
    EXPECT_EQ(s["managed"], true);
    EXPECT_EQ(s["summary"], "2 h of screen time left today.");
    EXPECT_EQ(s["locked"], false);
    EXPECT_EQ(s["lockReason"], nullptr);
    EXPECT_EQ(s["remainingMin"], 120);   // Monday's weekly limit
    EXPECT_EQ(s["dailyLimitMin"], 90);   // as stored
    EXPECT_EQ(s["usedMin"], 0);
    EXPECT_EQ(s["noInternet"], true);
    EXPECT_EQ(s["internetBackAt"], "2026-12-14T11:00:00.000");
    EXPECT_EQ(s["internetOffWhy"], "Reason: schedule \"Homework\"");
    EXPECT_EQ(s["webFilter"], "strict");
    EXPECT_EQ(s["blockedApps"], (Json{"Aardvark Game", "Roblox"}));
    EXPECT_EQ(s["installBlock"], true);
    EXPECT_EQ(s["schedules"], Json::parse(R"([
        {"label":"Homework","start":"09:00","end":"11:00","days":[1,3],"action":"noInternet","active":true},
        {"label":"Night","start":"22:00","end":"07:00","days":[1,2],"action":"lock","active":false}])"));
    EXPECT_EQ(s["appsToday"], Json::object());
    EXPECT_EQ(s["screenshots"], true);
    EXPECT_EQ(s["shotEverySec"], 120);
    EXPECT_EQ(s["blockShorts"], true);
    EXPECT_EQ(s["blockFbVideo"], false);
    EXPECT_EQ(s["pausedUntil"], nullptr);
    EXPECT_EQ(s["hasPassword"], true);
    EXPECT_EQ(s["lang"], "en");
    EXPECT_EQ(s["location"], false);
    EXPECT_EQ(s["locateAt"], "L-7");
}

TEST(StatusDocument, APushedPolicyShowsAtOnceAndANewLocateMarkerToo)
{
    AgentFixture f;
    f.start();
    EXPECT_EQ(f.status()["locked"], false);
    f.push(Json{{"lockedNow", true}});
    EXPECT_EQ(f.status()["locked"], true);
    EXPECT_EQ(f.status()["lockReason"], "parent");
    EXPECT_EQ(f.status()["summary"], "Your parents have locked this device.");
    f.agent->onPush(Json{{"type", "update"}, {"locateAt", "2026-12-14T10:00:05Z"}});
    EXPECT_EQ(f.status()["locateAt"], "2026-12-14T10:00:05Z");
}

TEST(StatusDocument, AFetchAnsweredBeforeAPushDoesNotUndoIt)
{
    AgentFixture f;
    f.start();
    // A periodic fetch goes out; its answer, from before the parents' lock, is held back.
    f.backend.hold = true;
    f.vt.advance(kSyncEveryMs);
    ASSERT_FALSE(f.backend.held.empty());
    const size_t fetches = f.backend.callsTo(QLatin1String(paths::kPolicy)).size();
    f.push(Json{{"lockedNow", true}});
    ASSERT_EQ(f.status()["locked"], true);

    f.backend.hold = false;
    f.backend.release();
    EXPECT_EQ(f.status()["locked"], true) << "the older answer unlocked the computer";
    f.tick();
    EXPECT_EQ(f.status()["locked"], true);
    EXPECT_GT(f.backend.callsTo(QLatin1String(paths::kPolicy)).size(), fetches) << "no fetch again";

    // An answer no push overtook still counts: the parents' unlock arrives by a fetch.
    f.policy = Json::object();
    f.vt.advance(kSyncEveryMs);
    EXPECT_EQ(f.status()["locked"], false);
}

TEST(StatusWriterTest, RewritesWhenChangedMissingOrAMinuteOld)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/status.json";
    StatusWriter w(path);
    const QDateTime t0 = QDateTime::currentDateTime();
    Json doc{{"updatedAt", "a"}, {"locked", false}};
    EXPECT_TRUE(w.write(doc, t0));
    doc["updatedAt"] = "b";  // only the time differs
    EXPECT_FALSE(w.write(doc, t0.addMSecs(59'999)));
    EXPECT_TRUE(w.write(doc, t0.addMSecs(60'000)));
    doc["locked"] = true;
    EXPECT_TRUE(w.write(doc, t0.addMSecs(60'001)));
    QFile::remove(path);
    EXPECT_TRUE(w.write(doc, t0.addMSecs(60'002)));
    EXPECT_EQ(w.writes(), 4u);
    EXPECT_FALSE(QFile::exists(path + ".3.tmp"));

    // A failed write is not remembered: the next try writes again at once.
    ASSERT_TRUE(QDir().mkdir(path + ".4.tmp"));
    doc["locked"] = false;
    EXPECT_FALSE(w.write(doc, t0.addMSecs(60'003)));
    EXPECT_TRUE(w.write(doc, t0.addMSecs(60'004)));
    EXPECT_EQ(readJsonObject(path).value_or(Json())["locked"], false);
}

namespace {

struct FileBlocks {
    ino_t inode = 0;
    int64_t size = 0;
    int64_t allocated = 0;
};

FileBlocks blocksOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {st.st_ino, st.st_size, static_cast<int64_t>(st.st_blocks) * 512};
}

}  // namespace

// Every write the volume refuses (here: the temporary name is taken by a folder) lands in a
// reserve; what it replaces becomes a reserve in turn, so one whole reserve is always kept and
// write after write gets through, never giving blocks back.
TEST(StatusWriterTest, ARefusedWriteLandsInAReserveAndTheReplacedStatusTakesItsPlace)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/status.json";
    StatusWriter w(path, dir.path() + "/status.reserve");
    ASSERT_TRUE(w.keepReserve());
    const QStringList reserves = w.reserveFiles();
    ASSERT_EQ(reserves.size(), 2);
    for (const QString& r : reserves) {
        EXPECT_EQ(blocksOf(r).size, kStatusReserveBytes);
        EXPECT_GE(blocksOf(r).allocated, kStatusReserveBytes) << "sparse: " << r.toStdString();
    }

    const QDateTime t0 = QDateTime::currentDateTime();
    Json doc{{"updatedAt", "a"}, {"locked", false}, {"summary", "45 min left today"}};
    ASSERT_TRUE(w.write(doc, t0));
    for (int i = 1; i <= 4; ++i) {
        const FileBlocks before = blocksOf(path);
        std::map<ino_t, QString> reserveInodes;
        for (const QString& r : reserves) reserveInodes[blocksOf(r).inode] = r;
        // The volume refuses every new file from here on.
        ASSERT_TRUE(QDir().mkdir(path + QStringLiteral(".%1.tmp").arg(w.writes())));
        doc["locked"] = i % 2 == 1;
        doc["updatedAt"] = std::to_string(i);
        ASSERT_TRUE(w.write(doc, t0.addMSecs(i))) << "write " << i;

        const auto read = readJsonObject(path);
        ASSERT_TRUE(read) << "write " << i;
        EXPECT_EQ(*read, doc);
        // The status is one of the reserves, whole, and the status it replaced now is a reserve.
        const FileBlocks now = blocksOf(path);
        EXPECT_TRUE(reserveInodes.count(now.inode)) << "write " << i;
        EXPECT_EQ(now.size, kStatusReserveBytes);
        bool replacedKept = false;
        int whole = 0;
        for (const QString& r : reserves) {
            replacedKept = replacedKept || blocksOf(r).inode == before.inode;
            whole += blocksOf(r).allocated >= kStatusReserveBytes;
        }
        EXPECT_TRUE(replacedKept) << "write " << i;
        EXPECT_GE(whole, 1) << "write " << i;
        EXPECT_FALSE(QFile::exists(dir.path() + "/status.reserve.old"));
    }
}

// While a write is under way the status it replaces has a second name, so that its blocks outlive
// the rename: the tests' reader takes it then as the app's does, one read per look.
TEST(StatusWriterTest, AStatusWithASecondNameMidWriteStillReads)
{
    const DataFolder data;
    StatusWriter w(data.paths().status(), data.paths().data + "/status.reserve");
    ASSERT_TRUE(w.write(Json{{"locked", true}, {"lockReason", "parent"}}, QDateTime::currentDateTime()));
    ASSERT_EQ(::link(QFile::encodeName(data.paths().status()).constData(),
                     QFile::encodeName(data.paths().data + "/status.reserve.old").constData()),
              0);
    ASSERT_TRUE(data.status());
    EXPECT_EQ(data.statusValue("locked"), true);
    EXPECT_EQ(data.statusValue("lockReason"), "parent");
    EXPECT_EQ(data.statusValue("webFilter"), nullptr);
}

// With no reserve that can take it, the refused write is logged with why the reserve failed too.
TEST(StatusWriterTest, AWriteNoReserveCanTakeIsLoggedWithTheReservesReason)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/status.json";
    const QString log = dir.path() + "/agent-errors.log";
    setLogFile(log);
    StatusWriter w(path, dir.path() + "/status.reserve");  // never made
    ASSERT_TRUE(QDir().mkdir(path + ".0.tmp"));
    EXPECT_FALSE(w.write(Json{{"locked", true}}, QDateTime::currentDateTime()));
    setLogFile(QString());
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Không ghi được status.json")) &&
                text.contains(QStringLiteral("phần dự trữ: không có phần dự trữ đủ chỗ")))
        << text.toStdString();
}

TEST(StatusDocument, UsedMinutesAndAppsComeFromTheForegroundReports)
{
    AgentFixture f;
    f.atMiddayToday();
    f.start();
    for (int i = 0; i < 13; ++i) {
        f.data.inboxJson("foreground.json",
                         Json{{"exe", "/Applications/Roblox.app/Contents/MacOS/RobloxPlayer"}, {"at", formatUtcIso(f.vt.now())}});
        f.tick();
    }
    // 120 s of credited use (the first tick has nothing to credit).
    EXPECT_EQ(f.status()["usedMin"], 2);
    EXPECT_EQ(f.status()["appsToday"], (Json{{"roblox", 2}}));
    EXPECT_EQ(f.agent->state().usage.hourMin[static_cast<size_t>(f.vt.now().time().hour())] +
                  (f.vt.now().time().minute() < 2 ? f.agent->state().usage.hourMin[(f.vt.now().time().hour() + 23) % 24] : 0),
              2);
    // Without a fresh report nothing is credited.
    f.vt.advance(120'000);
    EXPECT_EQ(f.status()["usedMin"], 2);
}
