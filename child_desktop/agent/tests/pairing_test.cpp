// Pairing while unpaired, with a scripted backend.
#include "pairing.h"

#include "backend_paths.h"
#include "support.h"

#include "wdn/i18n.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

namespace {

struct PairingFixture {
    DataFolder data;
    VirtualTime vt{QDateTime::currentDateTime()};
    FakeBackend backend;
    FakeSystem system;
    PairingWait wait{data.paths(), vt, vt, backend, system};
    std::optional<DeviceConfig> paired;
    void start() { wait.start([this](const DeviceConfig& c) { paired = c; }); }
};

}  // namespace

TEST(PairingCode, SpacesAndDashesRemovedEightDigitsRequired)
{
    struct Case { QString typed; const char* code; } cases[] = {
        {"1234-5678", "12345678"}, {" 1234 5678 ", "12345678"}, {"12-34-56-78", "12345678"},
        {"1234567", nullptr}, {"123456789", nullptr}, {"1234567a", nullptr}, {"", nullptr},
        {QString::fromUtf8("١٢٣٤٥٦٧٨"), nullptr},  // other scripts' digits are not the code
    };
    for (const auto& c : cases) {
        const auto got = cleanPairingCode(c.typed);
        if (c.code) EXPECT_EQ(got.value_or(QString()), QString::fromLatin1(c.code)) << c.typed.toStdString();
        else EXPECT_FALSE(got.has_value()) << c.typed.toStdString();
    }
}

TEST(Pairing, EveryBackendAnswerGetsItsCodeAndOnlySuccessStopsTheWait)
{
    PairingFixture f;
    BackendResult next;
    f.backend.responder = [&](const FakeBackend::Call&) { return next; };
    f.start();
    ASSERT_EQ(f.data.status(), (Json{{"state", "unpaired"}, {"lang", coreLanguage()}}));

    struct Case { BackendResult r; const char* error; } cases[] = {
        {FakeBackend::http(500), "server"}, {FakeBackend::http(503), "server"}, {FakeBackend::http(409), "full"},
        {FakeBackend::http(429), "swapWait"}, {FakeBackend::http(404), "rejected"}, {FakeBackend::http(401), "rejected"},
        {FakeBackend::timeout(), "timeout"}, {FakeBackend::network(), "network"},
        {FakeBackend::ok(Json{{"childName", "Bin"}}), "network"},  // an answer without the device's token
    };
    int i = 0;
    for (const auto& c : cases) {
        next = c.r;
        const QString name = QStringLiteral("pair-1000-%1").arg(i++);
        f.data.inboxJson(name + ".json", Json{{"code", "1234-5678"}, {"name", "  Mac của Na "}});
        f.vt.advance(2000);
        const auto res = f.data.result(name);
        ASSERT_TRUE(res) << c.error;
        EXPECT_EQ(res->value("ok", true), false);
        EXPECT_EQ(res->value("error", ""), c.error);
        EXPECT_TRUE(res->value("message", Json()).is_string());
        EXPECT_FALSE(f.data.inInbox(name + ".json"));
        EXPECT_FALSE(f.paired);
    }
    const auto& body = *f.backend.calls.back().body;
    EXPECT_EQ(f.backend.calls.back().path, QString::fromLatin1(paths::kPair));
    EXPECT_EQ(body["code"], "12345678");
    EXPECT_EQ(body["name"], "Mac của Na");
    EXPECT_EQ(body["hardwareId"], "HW-TEST-1");

    next = FakeBackend::ok(Json{{"deviceId", "d1"}, {"token", "secret"}, {"childName", "Na"}});
    f.data.inboxJson("pair-2000-1.json", Json{{"code", "12345678"}});
    f.vt.advance(2000);
    EXPECT_EQ(f.data.result("pair-2000-1"), (Json{{"ok", true}, {"child", "Na"}}));
    ASSERT_TRUE(f.paired);
    EXPECT_EQ(f.paired->token, "secret");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(f.data.paths().config()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Once paired the wait reads no more requests.
    const size_t calls = f.backend.calls.size();
    f.data.inboxJson("pair-3000-1.json", Json{{"code", "12345678"}});
    f.vt.advance(10'000);
    EXPECT_EQ(f.backend.calls.size(), calls);
}

TEST(Pairing, BadCodesAreAnsweredWithoutAskingTheBackend)
{
    PairingFixture f;
    f.start();
    const Json requests[] = {Json{{"code", "1234567"}}, Json{{"code", 12345678}}, Json::object(),
                             Json{{"code", "abcdefgh"}}};
    int i = 0;
    for (const auto& r : requests) f.data.inboxJson(QStringLiteral("pair-1-%1.json").arg(i++), r);
    f.vt.advance(2000);
    for (int k = 0; k < i; ++k)
        EXPECT_EQ(f.data.result(QStringLiteral("pair-1-%1").arg(k)), (Json{{"ok", false}, {"error", "bad_code"}})) << k;
    EXPECT_TRUE(f.backend.calls.empty());
}

TEST(Pairing, UnreadableRequestsWaitFiveSecondsThenGoWithoutAnswer)
{
    PairingFixture f;
    f.start();
    f.data.inbox("pair-1-1.json", "{\"code\":\"123");  // still being written
    f.vt.advance(2000);
    EXPECT_TRUE(f.data.inInbox("pair-1-1.json"));
    DataFolder::touch(f.data.paths().inbox + "/pair-1-1.json", -6000);
    f.vt.advance(2000);
    EXPECT_FALSE(f.data.inInbox("pair-1-1.json"));
    EXPECT_FALSE(f.data.result("pair-1-1"));
    EXPECT_TRUE(f.backend.calls.empty());
}

TEST(Pairing, OneCallAtATime)
{
    PairingFixture f;
    f.backend.hold = true;
    f.backend.responder = [](const FakeBackend::Call&) { return FakeBackend::http(404); };
    f.start();
    f.data.inboxJson("pair-1-1.json", Json{{"code", "11111111"}});
    f.data.inboxJson("pair-1-2.json", Json{{"code", "22222222"}});
    f.vt.advance(2000);
    f.vt.advance(2000);
    ASSERT_EQ(f.backend.calls.size(), 1u);
    EXPECT_TRUE(f.data.inInbox("pair-1-2.json"));
    f.backend.release();
    f.vt.advance(2000);
    EXPECT_EQ(f.backend.calls.size(), 2u);
    EXPECT_EQ((*f.backend.calls[1].body)["code"], "22222222");
}

TEST(Pairing, AnExistingRecordSkipsTheWait)
{
    PairingFixture f;
    writePrivateJson(f.data.paths().config(), DeviceConfig{"d9", "t9", "Na", "hw", "2026-01-01T00:00:00.000Z"}.toJson());
    f.start();
    ASSERT_TRUE(f.paired);
    EXPECT_EQ(f.paired->deviceId, "d9");
    EXPECT_FALSE(f.data.status());  // no unpaired document
}
