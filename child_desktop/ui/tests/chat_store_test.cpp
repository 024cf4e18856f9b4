// The chat stores over files as the agent writes them: first reading, unread counts, the hook,
// pending messages confirmed by text, refused ones marked by their request, groups that go and
// come back, and the child's own name.
#include "chat/chat_store.h"
#include "fake_watches.h"
#include "groups/group_chat_store.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::testing;

namespace {

Json msg(int64_t id, const std::string& text, const std::string& from = "parent", const std::string& by = "mom@x.org")
{
    return Json{{"id", id}, {"from", from}, {"by", by}, {"text", text}, {"at", "2026-12-16T07:05:00Z"}};
}

struct Rig {
    QTemporaryDir dir;
    VirtualTime time;
    FakeWatches watches;
    QString shared, inbox;
    int stamp = 0;
    Rig()
    {
        shared = dir.path() + "/public";
        inbox = shared + "/inbox";
        QDir().mkpath(shared);
    }
    template <typename Deps>
    Deps deps()
    {
        Deps d;
        d.shared = shared;
        d.inbox = inbox;
        d.clock = &time;
        d.timers = &time;
        d.watches = watches.factory();
        return d;
    }
    void write(const QString& name, const std::string& text)
    {
        QFile f(shared + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.data(), static_cast<qint64>(text.size()));
    }
    // A chat file with a new stamp.
    void chat(const Json& messages, const Json& refused = Json())
    {
        Json doc{{"messages", messages}, {"updatedAt", "s" + std::to_string(++stamp)}};
        if (!refused.is_null()) doc["refused"] = refused;
        write("chat.json", json::dump(doc));
    }
    void groups(const Json& groups, const Json& refused = Json(), const std::string& me = "dev-me")
    {
        Json doc{{"groups", groups}, {"me", me}, {"updatedAt", "g" + std::to_string(++stamp)}};
        if (!refused.is_null()) doc["refused"] = refused;
        write("groups.json", json::dump(doc));
    }
    QStringList requests(const QString& pattern) const { return QDir(inbox).entryList({pattern}, QDir::Files, QDir::Name); }
    Json request(const QString& name) const
    {
        QFile f(inbox + "/" + name);
        if (!f.open(QIODevice::ReadOnly)) return Json();
        return json::parseObject(f.readAll().toStdString()).value_or(Json());
    }
};

// One step of a chat case: a file to read (or a text to send), and what must hold after it.
struct ChatStep {
    std::string file;  // chat.json text; empty: no reading
    std::string send;  // typed text; sent before the reading
    bool pageOpen = false;
    int64_t unread;
    int hooks;                  // hook calls so far
    std::string hookText;       // text of the last hook call
    std::vector<std::string> pending;  // texts still pending, "!" marks a refused one
};

struct ChatCase {
    const char* name;
    std::vector<ChatStep> steps;
};

std::string chatFile(const Json& messages, const std::string& stamp, const Json& refused = Json())
{
    Json doc{{"messages", messages}, {"updatedAt", stamp}};
    if (!refused.is_null()) doc["refused"] = refused;
    return json::dump(doc);
}

Json tenParents()
{
    Json list = Json::array();
    for (int i = 1; i <= 10; ++i) list.push_back(msg(i, "m" + std::to_string(i)));
    return list;
}

}  // namespace

TEST(ChatStore, ReadingsAsATable)
{
    const ChatCase cases[] = {
        {"first reading counts nothing",
         {{chatFile(tenParents(), "a"), "", false, 0, 0, "", {}}}},
        {"two new parent messages while closed",
         {{chatFile(tenParents(), "a"), "", false, 0, 0, "", {}},
          {chatFile(Json::array({msg(10, "m10"), msg(11, "eleven"), msg(12, "twelve")}), "b"), "", false, 2, 1, "twelve", {}}}},
        {"page open: no unread, hook still called",
         {{chatFile(tenParents(), "a"), "", true, 0, 0, "", {}},
          {chatFile(Json::array({msg(11, "eleven"), msg(12, "twelve")}), "b"), "", true, 0, 1, "twelve", {}}}},
        {"same stamp is ignored though messages differ",
         {{chatFile(tenParents(), "a"), "", false, 0, 0, "", {}},
          {chatFile(Json::array({msg(11, "eleven")}), "a"), "", false, 0, 0, "", {}}}},
        {"no stamp is never applied",
         {{json::dump(Json{{"messages", Json::array({msg(1, "x")})}}), "", false, 0, 0, "", {}},
          {chatFile(Json::array({msg(2, "y")}), "a"), "", false, 0, 0, "", {}}}},
        {"empty list resets the highest id to 0",
         {{chatFile(tenParents(), "a"), "", false, 0, 0, "", {}},
          {chatFile(Json::array(), "b"), "", false, 0, 0, "", {}},
          {chatFile(Json::array({msg(1, "again")}), "c"), "", false, 1, 1, "again", {}}}},
        {"the child's own messages are never new",
         {{chatFile(Json::array({msg(1, "hi")}), "a"), "", false, 0, 0, "", {}},
          {chatFile(Json::array({msg(1, "hi"), msg(2, "me", "child", "Na")}), "b"), "", false, 0, 0, "", {}}}},
        {"pending matched by text, one copy per confirmation",
         {{chatFile(Json::array(), "a"), "ok", false, 0, 0, "", {"ok"}},
          {"", " ok ", false, 0, 0, "", {"ok", "ok"}},
          {chatFile(Json::array({msg(5, "ok", "child", "Na")}), "b"), "", false, 0, 0, "", {"ok"}}}},
        {"refused message matched by its request stays, marked",
         {{chatFile(Json::array(), "a"), "no way", false, 0, 0, "", {"no way"}},
          {chatFile(Json::array(), "b", Json::array({{{"request", "chat-1800000000000000.json"}, {"text", "no way"}, {"status", 403}}})),
           "", false, 0, 0, "", {"!no way"}},
          // A later message of the same text is confirmed; the refused one stays refused.
          {"", "no way", false, 0, 0, "", {"!no way", "no way"}},
          {chatFile(Json::array({msg(7, "no way", "child", "Na")}), "c",
                    Json::array({{{"request", "chat-1800000000000000.json"}, {"text", "no way"}, {"status", 403}}})),
           "", false, 0, 0, "", {"!no way"}}}},
        {"a refused message is never taken for an earlier one of the same text",
         {{chatFile(Json::array({msg(5, "ok", "child", "Na")}), "a"), "", false, 0, 0, "", {}},
          {"", "ok", false, 0, 0, "", {"ok"}},
          {"", "can I go out", false, 0, 0, "", {"ok", "can I go out"}},
          {chatFile(Json::array({msg(5, "ok", "child", "Na")}), "b",
                    Json::array({{{"request", "chat-1800000000000000.json"}, {"text", "ok"}, {"status", 403}},
                                 {{"request", "chat-1800000000001000.json"}, {"text", "can I go out"}, {"status", 403}}})),
           "", false, 0, 0, "", {"!ok", "!can I go out"}}}},
        {"an undelivered message is confirmed only by one stored after it was sent",
         {{chatFile(Json::array({msg(5, "ok", "child", "Na")}), "a"), "", false, 0, 0, "", {}},
          {"", "ok", false, 0, 0, "", {"ok"}},
          // The backend answers 503: the parent's next message rewrites the file without it.
          {chatFile(Json::array({msg(5, "ok", "child", "Na"), msg(6, "dinner")}), "b"), "", false, 1, 1, "dinner", {"ok"}},
          {chatFile(Json::array({msg(5, "ok", "child", "Na"), msg(6, "dinner"), msg(7, "ok", "child", "Na")}), "c"), "",
           false, 1, 1, "dinner", {}}}},
        {"a refusal of another request marks nothing",
         {{chatFile(Json::array(), "a"), "hello", false, 0, 0, "", {"hello"}},
          {chatFile(Json::array(), "b", Json::array({{{"request", "chat-1.json"}, {"text", "hello"}}})), "", false, 0, 0, "", {"hello"}}}},
        {"a message of the wrong kind drops the reading",
         {{chatFile(tenParents(), "a"), "", false, 0, 0, "", {}},
          {chatFile(Json::array({msg(11, "x"), Json{{"id", "twelve"}}}), "b"), "", false, 0, 0, "", {}},
          // The stamp of the bad file was taken: the same file is not tried again.
          {chatFile(Json::array({msg(11, "x")}), "b"), "", false, 0, 0, "", {}},
          {chatFile(Json::array({msg(11, "x")}), "c"), "", false, 1, 1, "x", {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ChatStore store(rig.deps<ChatStore::Deps>());
        int hooks = 0;
        std::string hookText;
        store.onMessage = [&](const ChatMsg& m) {
            ++hooks;
            hookText = m.text.toStdString();
        };
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& s = c.steps[i];
            store.setPageOpen(s.pageOpen);
            if (!s.send.empty()) {
                store.send(QString::fromStdString(s.send));
                rig.time.advance(1);
            }
            if (!s.file.empty()) {
                rig.write("chat.json", s.file);
                store.read();
            }
            EXPECT_EQ(store.unread(), s.unread);
            EXPECT_EQ(hooks, s.hooks);
            EXPECT_EQ(hookText, s.hookText);
            std::vector<std::string> pending;
            for (const auto& p : store.pending()) pending.push_back((p.failed ? "!" : "") + p.text.toStdString());
            EXPECT_EQ(pending, s.pending);
        }
    }
}

TEST(ChatStore, MessageFieldsAndTheShownList)
{
    Rig rig;
    ChatStore store(rig.deps<ChatStore::Deps>());
    rig.chat(Json::array({Json{{"id", 3.9}, {"from", "dad"}, {"text", 42}, {"at", "2026-12-16T07:05:00Z"}},
                          Json{{"id", nullptr}, {"from", "child"}, {"by", "Na"}, {"text", nullptr}, {"at", "nonsense"}}}));
    store.read();
    ASSERT_EQ(store.messages().size(), 2u);
    const ChatMsg& a = store.messages()[0];
    EXPECT_EQ(a.id, 3);
    EXPECT_FALSE(a.fromChild);
    EXPECT_FALSE(a.by.has_value());
    EXPECT_EQ(a.text, "42");
    EXPECT_EQ(a.at, QDateTime(QDate(2026, 12, 16), QTime(7, 5), Qt::UTC).toLocalTime());
    const ChatMsg& b = store.messages()[1];
    EXPECT_EQ(b.id, 0);
    EXPECT_TRUE(b.fromChild);
    EXPECT_EQ(b.by, "Na");
    EXPECT_EQ(b.text, "");
    EXPECT_EQ(b.at, rig.time.now());
    EXPECT_EQ(store.lastId(), 3);

    store.send("  later  ");
    const auto all = store.all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[2].pending);
    EXPECT_EQ(all[2].text, "later");
}

TEST(ChatStore, SendingWritesOneRequestPerMessageAndBlanksNothing)
{
    Rig rig;
    ChatStore store(rig.deps<ChatStore::Deps>());
    QSignalSpy changed(&store, &ChatStore::changed);
    store.send("  \n\t ");
    EXPECT_TRUE(rig.requests("chat-*").isEmpty());
    EXPECT_EQ(changed.count(), 0);

    store.send(" one ");
    store.send("two");  // same microsecond: a name of its own
    const QStringList names = rig.requests("chat-*.json");
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0], "chat-1800000000000000.json");
    EXPECT_EQ(rig.request(names[0]), (Json{{"text", "one"}}));
    EXPECT_EQ(rig.request(names[1]), (Json{{"text", "two"}}));
    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(store.pending().size(), 2u);
    EXPECT_EQ(store.pending()[0].request, names[0]);
    EXPECT_EQ(store.pending()[0].at, rig.time.now());

    // An inbox that cannot be made: nothing pending, nothing shown.
    Rig broken;
    broken.inbox = broken.shared + "/chat.json/inbox";
    broken.write("chat.json", "{}");
    ChatStore failing(broken.deps<ChatStore::Deps>());
    failing.send("lost");
    EXPECT_TRUE(failing.pending().empty());
}

TEST(ChatStore, MarkReadNotifiesOnlyWhenSomethingWasUnread)
{
    Rig rig;
    ChatStore store(rig.deps<ChatStore::Deps>());
    rig.chat(Json::array({msg(1, "a")}));
    store.read();
    QSignalSpy changed(&store, &ChatStore::changed);
    store.markRead();
    EXPECT_EQ(changed.count(), 0);
    rig.chat(Json::array({msg(1, "a"), msg(2, "b"), msg(3, "c")}));
    store.read();
    EXPECT_EQ(store.unread(), 2);
    store.markRead();
    EXPECT_EQ(store.unread(), 0);
    EXPECT_EQ(changed.count(), 2);
}

TEST(ChatStore, WatchReadsOnTheRenameOntoTheFileAndFasterWhileThePageIsOpen)
{
    Rig rig;
    ChatStore store(rig.deps<ChatStore::Deps>());
    store.start();
    rig.chat(Json::array({msg(1, "a")}));
    rig.watches.event(FolderEvent::Kind::Modify, "chat.json.tmp");
    EXPECT_EQ(store.lastId(), -1);
    rig.watches.event(FolderEvent::Kind::Move, "chat.json.tmp", "chat.json");
    EXPECT_EQ(store.lastId(), 1);

    rig.chat(Json::array({msg(1, "a"), msg(2, "b")}));
    rig.time.advance(ChatStore::kFastMs);
    EXPECT_EQ(store.lastId(), 1);  // closed page: the slow poll
    rig.time.advance(ChatStore::kSlowMs - ChatStore::kFastMs);
    EXPECT_EQ(store.lastId(), 2);

    store.setPageOpen(true);
    rig.time.advance(ChatStore::kSlowMs);  // the timer armed while closed
    rig.chat(Json::array({msg(1, "a"), msg(2, "b"), msg(3, "c")}));
    rig.time.advance(ChatStore::kFastMs);
    EXPECT_EQ(store.lastId(), 3);

    store.dispose();
    rig.chat(Json::array({msg(4, "d")}));
    rig.time.advance(ChatStore::kSlowMs * 2);
    EXPECT_EQ(store.lastId(), 3);
}

// ---- group chat ---------------------------------------------------------------------------

namespace {

Json group(const std::string& id, const Json& messages, const std::string& name = "Family")
{
    return Json{{"id", id}, {"name", name}, {"members", Json::array({"Mom", "Na", "Bin"})}, {"messages", messages}};
}

Json gmsg(int64_t id, const std::string& text, const std::string& from, const std::string& by,
          const std::string& device = "")
{
    Json m{{"id", id}, {"from", from}};
    if (!device.empty()) m["deviceId"] = device;
    m["by"] = by;
    m["text"] = text;
    m["at"] = "2026-12-16T07:05:00Z";
    return m;
}

}  // namespace

TEST(GroupChatStore, ReadingsAsATable)
{
    struct Step {
        Json groups;
        std::string sendTo, send;  // sent after the reading
        std::map<std::string, int64_t> unread;
        int hooks;
        std::string hookGroup, hookText;
        std::map<std::string, std::vector<std::string>> pending;  // "!" marks refused
        Json refused = Json();
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Json base = gmsg(1, "hello", "parent", "Mom");
    const Case cases[] = {
        {"first reading counts nothing",
         {{Json::array({group("g1", Json::array({base, gmsg(2, "yo", "child", "Bin", "dev-bin")}))}), "", "", {}, 0, "", "", {}}}},
        {"a sibling's message counts and calls the hook",
         {{Json::array({group("g1", Json::array({base}))}), "", "", {}, 0, "", "", {}},
          {Json::array({group("g1", Json::array({base, gmsg(2, "yo", "child", "Bin", "dev-bin")}))}), "", "", {{"g1", 1}}, 1,
           "g1", "yo", {}}}},
        {"this device's message is never new",
         {{Json::array({group("g1", Json::array({base}))}), "", "", {}, 0, "", "", {}},
          {Json::array({group("g1", Json::array({base, gmsg(2, "mine", "child", "Na", "dev-me")}))}), "", "", {}, 0, "", "", {}}}},
        {"the child's other device by name is mine",
         {{Json::array({group("g1", Json::array({base, gmsg(2, "a", "child", "Na", "dev-me")}))}), "", "", {}, 0, "", "", {}},
          {Json::array({group("g1", Json::array({base, gmsg(2, "a", "child", "Na", "dev-me"), gmsg(3, "b", "child", "Na", "dev-phone")}))}),
           "", "", {}, 0, "", "", {}}}},
        {"an empty name never makes a sibling's message mine",
         {{Json::array({group("g1", Json::array({base, gmsg(2, "a", "child", "", "dev-me")}))}), "", "", {}, 0, "", "", {}},
          {Json::array({group("g1", Json::array({base, gmsg(2, "a", "child", "", "dev-me"), gmsg(3, "b", "child", "", "dev-bin")}))}),
           "", "", {{"g1", 1}}, 1, "g1", "b", {}}}},
        {"removed group loses its count; back again it counts nothing old",
         {{Json::array({group("g1", Json::array({base})), group("g2", Json::array())}), "", "", {}, 0, "", "", {}},
          {Json::array({group("g1", Json::array({base})), group("g2", Json::array({gmsg(1, "x", "parent", "Dad")}))}), "", "",
           {{"g2", 1}}, 1, "g2", "x", {}},
          {Json::array({group("g1", Json::array({base}))}), "", "", {}, 1, "g2", "x", {}},
          // Back again: what it held before stays seen; only the message since then is new.
          {Json::array({group("g1", Json::array({base})),
                        group("g2", Json::array({gmsg(1, "x", "parent", "Dad"), gmsg(2, "y", "parent", "Dad")}))}),
           "", "", {{"g2", 1}}, 2, "g2", "y", {}}}},
        {"a group new after the first reading counts nothing at first",
         {{Json::array({group("g1", Json::array({base}))}), "", "", {}, 0, "", "", {}},
          {Json::array({group("g1", Json::array({base})), group("g3", Json::array({gmsg(5, "old", "parent", "Dad")}))}), "", "", {},
           0, "", "", {}},
          {Json::array({group("g1", Json::array({base})),
                        group("g3", Json::array({gmsg(5, "old", "parent", "Dad"), gmsg(6, "new", "parent", "Dad")}))}),
           "", "", {{"g3", 1}}, 1, "g3", "new", {}}}},
        {"pending confirmed by text, refused marked by request",
         {{Json::array({group("g1", Json::array({base, gmsg(2, "a", "child", "Na", "dev-me")}))}), "g1", "see you", {}, 0, "", "",
           {{"g1", {"see you"}}}},
          {Json::array({group("g1", Json::array({base}))}), "g1", "bad word", {}, 0, "", "", {{"g1", {"see you", "bad word"}}}},
          {Json::array({group("g1", Json::array({base}))}), "", "", {}, 0, "", "", {{"g1", {"see you", "!bad word"}}},
           Json::array({{{"request", "gchat-1800000000001000.json"}, {"groupId", "g1"}, {"text", "bad word"}}})},
          {Json::array({group("g1", Json::array({base, gmsg(3, "see you", "child", "Na", "dev-phone")}))}), "", "", {}, 0, "", "",
           {{"g1", {"!bad word"}}}}}},
        {"an undelivered message is confirmed only by one stored after it was sent",
         {{Json::array({group("g1", Json::array({base, gmsg(2, "ok", "child", "Na", "dev-me")}))}), "g1", "ok", {}, 0, "", "",
           {{"g1", {"ok"}}}},
          {Json::array({group("g1", Json::array({base, gmsg(2, "ok", "child", "Na", "dev-me"), gmsg(3, "x", "parent", "Mom")}))}),
           "", "", {{"g1", 1}}, 1, "g1", "x", {{"g1", {"ok"}}}},
          {Json::array({group("g1", Json::array({base, gmsg(2, "ok", "child", "Na", "dev-me"), gmsg(3, "x", "parent", "Mom"),
                                                 gmsg(4, "ok", "child", "Na", "dev-me")}))}),
           "", "", {{"g1", 1}}, 1, "g1", "x", {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        GroupChatStore store(rig.deps<GroupChatStore::Deps>());
        int hooks = 0;
        std::string hookGroup, hookText;
        store.onMessage = [&](const ChildGroup& g, const GroupMsg& m) {
            ++hooks;
            hookGroup = g.id.toStdString();
            hookText = m.text.toStdString();
        };
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& s = c.steps[i];
            rig.groups(s.groups, s.refused);
            store.read();
            if (!s.send.empty()) {
                const ChildGroup* g = store.group(QString::fromStdString(s.sendTo));
                ASSERT_TRUE(g);
                store.send(*g, QString::fromStdString(s.send));
                rig.time.advance(1);
            }
            std::map<std::string, int64_t> unread;
            for (const auto& g : store.groups())
                if (store.unreadOf(g.id)) unread[g.id.toStdString()] = store.unreadOf(g.id);
            EXPECT_EQ(unread, s.unread);
            int64_t total = 0;
            for (const auto& [k, v] : s.unread) total += v;
            EXPECT_EQ(store.unreadTotal(), total);
            EXPECT_EQ(hooks, s.hooks);
            EXPECT_EQ(hookGroup, s.hookGroup);
            EXPECT_EQ(hookText, s.hookText);
            std::map<std::string, std::vector<std::string>> pending;
            for (const auto& [id, list] : store.pending())
                for (const auto& p : list) pending[id.toStdString()].push_back((p.failed ? "!" : "") + p.text.toStdString());
            EXPECT_EQ(pending, s.pending);
        }
    }
}

TEST(GroupChatStore, FieldsMineAndSending)
{
    Rig rig;
    GroupChatStore store(rig.deps<GroupChatStore::Deps>());
    rig.groups(Json::array({Json{{"id", 7}, {"members", Json::array({"Mom", 3})},
                                 {"messages", Json::array({gmsg(1, "hi", "child", "Na", "dev-me"),
                                                           gmsg(2, "yo", "child", "Bin", "dev-bin"),
                                                           gmsg(3, "ok", "parent", "Mom")})}}}));
    store.read();
    ASSERT_EQ(store.groups().size(), 1u);
    const ChildGroup& g = store.groups()[0];
    EXPECT_EQ(g.id, "7");
    EXPECT_EQ(g.name, "");
    EXPECT_EQ(g.members, (QStringList{"Mom", "3"}));
    EXPECT_EQ(store.me(), "dev-me");
    EXPECT_EQ(store.myName(), "Na");
    ASSERT_EQ(g.messages.size(), 3u);
    EXPECT_TRUE(g.messages[0].mine && g.messages[0].fromChild);
    EXPECT_TRUE(!g.messages[1].mine && g.messages[1].fromChild);
    EXPECT_TRUE(!g.messages[2].mine && !g.messages[2].fromChild);

    store.send(g, " hey ");
    const QStringList names = rig.requests("gchat-*.json");
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(rig.request(names[0]), (Json{{"groupId", "7"}, {"text", "hey"}}));
    const auto shown = store.messagesOf(store.groups()[0]);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_TRUE(shown[3].pending && shown[3].mine);
    EXPECT_EQ(shown[3].by, "Na");

    // markRead of a group without a count does not notify.
    QSignalSpy changed(&store, &GroupChatStore::changed);
    store.markRead("7");
    EXPECT_EQ(changed.count(), 0);

    // A member list of the wrong kind drops the reading and keeps the groups.
    rig.groups(Json::array({Json{{"id", "x"}, {"members", "Mom"}}}));
    store.read();
    EXPECT_EQ(store.groups()[0].id, "7");

    // A file without a stamp is never applied (an absent stamp equals the first none).
    Rig fresh;
    GroupChatStore unstamped(fresh.deps<GroupChatStore::Deps>());
    fresh.write("groups.json", json::dump(Json{{"groups", Json::array({Json{{"id", "g"}}})}, {"me", "dev-me"}}));
    unstamped.read();
    EXPECT_TRUE(unstamped.groups().empty());
}

TEST(GroupChatStore, OpenGroupCountsNothingButCallsTheHook)
{
    Rig rig;
    GroupChatStore store(rig.deps<GroupChatStore::Deps>());
    int hooks = 0;
    store.onMessage = [&](const ChildGroup&, const GroupMsg&) { ++hooks; };
    rig.groups(Json::array({group("g1", Json::array({gmsg(1, "a", "parent", "Mom")}))}));
    store.read();
    store.setOpenGroup(QString("g1"));
    rig.groups(Json::array({group("g1", Json::array({gmsg(1, "a", "parent", "Mom"), gmsg(2, "b", "parent", "Mom")}))}));
    store.read();
    EXPECT_EQ(store.unreadTotal(), 0);
    EXPECT_EQ(hooks, 1);
}
