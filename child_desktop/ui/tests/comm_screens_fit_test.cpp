// The screens of parent communication (chat, groups, calls, group calls) and the session strips
// in five languages, one of them written right to left, at the window's minimum and normal size
// (the strips at theirs): nothing is cut by its parent, texts the screens show whole get their
// room, Arabic is laid out from the right, and every icon is one of our own. The screenshots
// stay in the build folder.

#include "call/call_page.h"
#include "camera/camera_banner.h"
#include "chat/chat_page.h"
#include "chat/chat_store.h"
#include "chat/conversation.h"
#include "fake_watches.h"
#include "files/files_session.h"
#include "groups/group_call_pages.h"
#include "groups/group_chat_store.h"
#include "groups/group_pages.h"
#include "remote/banners.h"
#include "remote_fixture.h"
#include "screen_fit.h"
#include "talk/talk_banner.h"
#include "texts/comm_texts.h"

#include "wdn/i18n.h"
#include "wdn/platform/fake/sound.h"
#include "wdn/rtc/fake_rtc.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <string>

namespace wdn::ui::test {
namespace {

using testing::cuts;
using testing::foreignIcons;
using testing::keepShot;
using testing::shown;

const char* const kLanguages[] = {"en", "vi", "ru", "ar", "zh"};
const QSize kSizes[] = {QSize(380, 520), QSize(440, 680)};

bool rtl(const char* language) { return std::string(language) == "ar"; }

Json message(int64_t id, bool fromChild, const QString& text, const std::string& by = "Mẹ@family.example")
{
    Json m{{"id", id}, {"from", fromChild ? "child" : "parent"}, {"text", text.toStdString()}, {"at", "2026-12-16T07:05:00Z"}};
    if (!fromChild) m["by"] = by;
    return m;
}

const QString kLong = QStringLiteral(
    "Con nhớ mang áo ấm và ăn trưa đầy đủ nhé, chiều nay mẹ đón muộn một chút vì phải họp, con đợi ở thư viện "
    "và đọc sách nhé. Xem lịch ở đây: https://school.example/calendar/2026/december/week-51?class=5A&view=full");
const QString kUnbroken = QStringLiteral("https://very-long-host-name.example/") + QString(120, QLatin1Char('x'));
const QString kArabic = QStringLiteral("مرحبا يا حبيبي، هل أنهيت واجباتك المدرسية اليوم؟ سأعود إلى المنزل بعد ساعة.");

class CommScreensFit : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        pub = dir.filePath("public");
        QDir().mkpath(pub);
        callEnv.publicDir = pub;
        callEnv.clock = &vt;
        callEnv.timers = &vt;
        callEnv.call.rtc = &rtc;
        callEnv.call.sockets = [this] {
            sockets.push_back(std::make_shared<SocketState>());
            return std::make_unique<FakeSocket>(sockets.back());
        };
        callEnv.call.micAccess = [](std::function<void(bool)> done) { done(true); };
        callEnv.call.debugPrint = [](const QString&) {};
        callEnv.sound.player = &player;
        callEnv.sound.soundFile = [](const QString& name) -> std::optional<QString> { return "/sounds/" + name; };

        GroupCallWatch::Deps wd;
        wd.shared = pub;
        wd.inbox = pub + "/inbox";
        wd.clock = &vt;
        wd.timers = &vt;
        wd.watches = watches.factory();
        watch = std::make_unique<GroupCallWatch>(wd);
        watch->start();
        groupEnv.clock = &vt;
        groupEnv.timers = &vt;
        groupEnv.call.rtc = &rtc;
        groupEnv.call.micAccess = [](std::function<void(bool)> done) { done(true); };
        groupEnv.call.debugPrint = [](const QString&) {};
        groupEnv.sockets = [this] {
            sockets.push_back(std::make_shared<SocketState>());
            return std::make_unique<FakeSocket>(sockets.back());
        };
        groupEnv.sound.player = &player;
        groupEnv.sound.soundFile = [](const QString& name) -> std::optional<QString> { return "/sounds/" + name; };
    }

    void TearDown() override
    {
        clear();
        watch.reset();
        setCoreLanguage("en");
        QApplication::setLayoutDirection(Qt::LeftToRight);
    }

    void clear()
    {
        delete frame.data();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        chat.reset();
        groups.reset();
    }

    void language(const char* code)
    {
        setCoreLanguage(code);
        QApplication::setLayoutDirection(rtl(code) ? Qt::RightToLeft : Qt::LeftToRight);
    }

    // The window's client area holding page.
    void host(QWidget* page, const QSize& size)
    {
        frame = new QWidget;
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        page->setParent(frame);
        layout->addWidget(page);
        frame->resize(size);
        frame->show();
        settle();
    }

    void writeShared(const QString& name, const Json& value)
    {
        QFile f(QDir(pub).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(json::dump(value)));
    }

    ChatStore& chatWith(const Json& messages)
    {
        writeShared("chat.json", Json{{"messages", messages}, {"updatedAt", "c1"}});
        ChatStore::Deps d{pub, pub + "/inbox", &vt, &vt, watches.factory()};
        chat = std::make_unique<ChatStore>(d);
        chat->read();
        return *chat;
    }

    GroupChatStore& groupsWith(const Json& list, bool calls)
    {
        writeShared("groups.json", Json{{"groups", list}, {"me", "dev-me"}, {"updatedAt", "g1"}});
        GroupChatStore::Deps d{pub, pub + "/inbox", &vt, &vt, watches.factory()};
        groups = std::make_unique<GroupChatStore>(d);
        if (calls) {
            GroupCallView view;
            view.callOf = [](const QString&) { return std::optional<QString>(QStringLiteral("c1")); };
            view.ringVideo = [] { return true; };
            view.call = [](const QString&, const QString&, bool, std::optional<QString>) {};
            groups->calls = view;
        }
        groups->read();
        return *groups;
    }

    // Checks the screen as it is now and keeps its picture.
    void expectFits(const QString& shot, const char* language)
    {
        settle();
        keepShot(frame, shot);
        const QStringList cut = cuts(frame);
        EXPECT_TRUE(cut.isEmpty()) << shot.toStdString() << "\n" << cut.join("\n").toStdString();
        const QStringList foreign = foreignIcons(frame);
        EXPECT_TRUE(foreign.isEmpty()) << shot.toStdString() << "\n" << foreign.join("\n").toStdString();
        for (QWidget* w : frame->findChildren<QWidget*>())
            if (w->isVisibleTo(frame)) {
                EXPECT_EQ(w->layoutDirection(), rtl(language) ? Qt::RightToLeft : Qt::LeftToRight)
                    << shot.toStdString() << " " << w->metaObject()->className();
                break;
            }
    }

    // Every language and size: build makes the page (the frame exists), then it is checked.
    void each(const char* screen, const std::function<void(const char*, const QSize&)>& build,
              const std::function<void(const char*, const QSize&)>& more = {})
    {
        for (const char* l : kLanguages)
            for (const QSize& size : kSizes) {
                const QString shot = QStringLiteral("%1_%2_%3x%4").arg(screen, l).arg(size.width()).arg(size.height());
                SCOPED_TRACE(shot.toStdString());
                language(l);
                build(l, size);
                ASSERT_TRUE(frame);
                expectFits(shot, l);
                if (more) more(l, size);
                clear();
            }
    }

    // The icon leads the label in the writing direction, next to it.
    static void expectIconBeside(ActionButton* b, const char* language)
    {
        ASSERT_TRUE(b);
        const QRect icon = b->iconRect(), label = b->labelRect();
        ASSERT_FALSE(icon.isEmpty()) << b->objectName().toStdString();
        if (rtl(language)) {
            EXPECT_GT(icon.left(), label.right());
            EXPECT_LE(icon.left() - label.right(), 12);
        } else {
            EXPECT_LT(icon.right(), label.left());
            EXPECT_LE(label.left() - icon.right(), 12);
        }
    }

    QTemporaryDir dir;
    QString pub;
    VirtualTime vt;
    rtc::FakeRtcFactory rtc;
    platform::fake::FakeSoundPlayer player;
    testing::FakeWatches watches;
    std::vector<std::shared_ptr<SocketState>> sockets;
    CallPageEnv callEnv;
    GroupCallPageEnv groupEnv;
    std::unique_ptr<GroupCallWatch> watch;
    std::unique_ptr<ChatStore> chat;
    std::unique_ptr<GroupChatStore> groups;
    QPointer<QWidget> frame;
};

TEST_F(CommScreensFit, ChatPage)
{
    // Short, long, unbreakable and right-to-left messages, then enough to scroll.
    Json messages = Json::array({message(1, false, "hi"), message(2, true, "ok"), message(3, false, kLong),
                                 message(4, true, kUnbroken), message(5, false, kArabic)});
    for (int i = 6; i <= 70; ++i) messages.push_back(message(i, i % 2 == 0, QStringLiteral("tin nhắn %1").arg(i)));
    messages.push_back(message(71, false, kLong));
    each("chat", [&](const char*, const QSize& size) { host(new ChatPage(chatWith(messages)), size); },
         [&](const char* language, const QSize& size) {
             auto* list = shown<QScrollArea>(frame, "messages");
             ASSERT_TRUE(list);
             // It opens at the newest message.
             EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
             EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
             const auto bubbles = frame->findChildren<QFrame*>("bubble");
             ASSERT_EQ(bubbles.size(), 71);
             // The newest is in sight, down to its end.
             const QRect last(bubbles.back()->mapTo(list->viewport(), QPoint(0, 0)), bubbles.back()->size());
             EXPECT_TRUE(list->viewport()->rect().contains(last)) << last.y() << "+" << last.height();
             for (QFrame* b : bubbles) {
                 // Every bubble within the list's width and at most 320 wide.
                 EXPECT_LE(b->width(), 320);
                 EXPECT_GE(b->mapTo(list->viewport(), QPoint(0, 0)).x(), 0);
                 EXPECT_LE(b->mapTo(list->viewport(), QPoint(b->width(), 0)).x(), list->viewport()->width());
             }
             // A long message uses the width a bubble may have.
             if (size.width() >= 440) {
                 EXPECT_GE(bubbles[2]->width(), 300);
             }
             // The child's at the end side, the parents' at the start side.
             const int mid = list->viewport()->width() / 2;
             const int mine = bubbles[1]->mapTo(list->viewport(), bubbles[1]->rect().center()).x();
             const int theirs = bubbles[0]->mapTo(list->viewport(), bubbles[0]->rect().center()).x();
             EXPECT_EQ(mine > mid, !rtl(language));
             EXPECT_EQ(theirs < mid, !rtl(language));
             auto* back = shown<QToolButton>(frame, "back");
             ASSERT_TRUE(back);
             EXPECT_EQ(back->mapTo(frame, QPoint(0, 0)).x() > size.width() / 2, rtl(language));
         });
}

TEST_F(CommScreensFit, UnbreakableTextWrapsAnywhereAndKeepsEveryCharacter)
{
    language("en");
    WrapLabel label(kUnbroken, 296);
    label.resize(296, label.heightForWidth(296));
    // Wider than a line, so it takes several; nothing is dropped from the text.
    EXPECT_GT(label.heightForWidth(296), 3 * label.fontMetrics().height());
    EXPECT_GE(label.sizeHint().width(), 280);
    EXPECT_LE(label.sizeHint().width(), 296);
    EXPECT_EQ(label.text(), kUnbroken);
    WrapLabel shortOne(QStringLiteral("ok"), 296);
    EXPECT_LT(shortOne.sizeHint().width(), 60);
}

Json longGroups()
{
    return Json::array(
        {Json{{"id", "g1"},
              {"name", "Đại gia đình Nguyễn Văn và những người anh em họ hàng ở Hà Nội và Thành phố Hồ Chí Minh"},
              {"members", Json::array({"Mẹ", "Bố", "Bà ngoại", "Ông ngoại", "Chị Lan", "Anh Minh", "Em Bin"})},
              {"messages", Json::array({message(1, false, "hi", "Mẹ"), message(2, false, kLong, "Bố")})}},
         Json{{"id", "g2"}, {"name", "家庭群组家庭群组家庭群组家庭群组家庭群组家庭群组家庭群组"},
              {"members", Json::array({"妈妈", "爸爸"})}, {"messages", Json::array()}},
         Json{{"id", "g3"}, {"name", "عائلتي الكبيرة مع الأجداد والأعمام والعمات وأبناء العمومة"},
              {"members", Json::array({"أمي", "أبي"})}, {"messages", Json::array()}}});
}

TEST_F(CommScreensFit, GroupList)
{
    each("groups", [&](const char*, const QSize& size) {
        auto& store = groupsWith(longGroups(), false);
        host(new GroupsPage(store), size);
    }, [&](const char* language, const QSize&) {
        const auto cards = frame->findChildren<QFrame*>("groupCard");
        ASSERT_EQ(cards.size(), 3);
        for (QFrame* card : cards) {
            auto* name = card->findChild<QLabel*>("groupName");
            auto* members = card->findChild<QLabel*>("groupMembers");
            ASSERT_TRUE(name && members);
            // The name leads on the writing side; the arrow or the badge at the other end.
            QWidget* end = card->findChild<QLabel*>("chevron");
            if (!end) end = card->findChild<QLabel*>("badge");
            ASSERT_TRUE(end);
            EXPECT_EQ(end->x() < name->x(), rtl(language));
        }
    });
}

TEST_F(CommScreensFit, GroupChat)
{
    each("group_chat", [&](const char*, const QSize& size) {
        auto& store = groupsWith(longGroups(), true);
        host(new GroupChatPage(store, "g1"), size);
    }, [&](const char*, const QSize&) {
        EXPECT_TRUE(shown(frame, "callStrip"));
        EXPECT_TRUE(shown(frame, "videoCall"));
        auto* list = shown<QScrollArea>(frame, "messages");
        ASSERT_TRUE(list);
        EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    });
}

TEST_F(CommScreensFit, RemovedGroupKeepsItsTitleBarAtTheTop)
{
    language("en");
    auto& store = groupsWith(longGroups(), false);
    host(new GroupChatPage(store, "gone"), QSize(440, 680));
    auto* title = shown(frame, "titleBar");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->mapTo(frame, QPoint(0, 0)).y(), 0);
}

TEST_F(CommScreensFit, CallPages)
{
    const Json parents = Json::array(
        {Json{{"uid", "a"}, {"name", "Mẹ"}}, Json{{"uid", "b"}, {"name", "Bố Nguyễn Văn Trường Giang"}}});
    writeShared("dial.json", Json{{"parents", parents}});
    auto ring = [this] {
        return Json{{"sid", "c1"}, {"token", "t"}, {"url", "ws://127.0.0.1:9/v1/rc/ws"}, {"by", "Mẹ@home.example"},
                    {"ice", Json::array()}, {"kind", "call"}, {"video", true}, {"incoming", true},
                    {"at", formatUtcIso(vt.now())}};
    };
    auto button = [this](const QString& name) { return frame->findChild<QPushButton*>(name); };

    each("call_pick", [&](const char*, const QSize& size) { host(new CallPage(callEnv, std::nullopt), size); },
         [&](const char* language, const QSize&) {
             auto* video = qobject_cast<ActionButton*>(button("video:a"));
             expectIconBeside(video, language);
             // A pill like every other button: its corners are as round as it is high.
             EXPECT_GE(video->height(), 40);
         });
    each("call_ringing", [&](const char*, const QSize& size) {
        host(new CallPage(callEnv, std::nullopt), size);
        button("audio:b")->click();
        settle();
    }, [&](const char* language, const QSize&) {
        EXPECT_TRUE(shown(frame, "spinner"));
        expectIconBeside(qobject_cast<ActionButton*>(button("cancel")), language);
    });
    each("call_incoming", [&](const char*, const QSize& size) {
        writeShared("call.json", ring());
        host(new CallPage(callEnv, ring()), size);
    }, [&](const char* language, const QSize&) {
        for (const char* name : {"answer", "answerAudio", "decline"})
            expectIconBeside(qobject_cast<ActionButton*>(button(name)), language);
    });
    each("call_in_call", [&](const char*, const QSize& size) {
        writeShared("call.json", ring());
        host(new CallPage(callEnv, ring()), size);
        button("answer")->click();
        settle();
    }, [&](const char*, const QSize&) { EXPECT_TRUE(shown(frame, "callView")); });
    each("call_message", [&](const char*, const QSize& size) {
        writeShared("dial.json", Json{{"parents", parents}});
        host(new CallPage(callEnv, std::nullopt), size);
        button("audio:b")->click();
        settle();
        writeShared("dial.json", Json{{"parents", parents}, {"state", "declined"}, {"at", formatUtcIso(vt.now())}});
        vt.advance(CallPage::kPollMs);
        settle();
    }, [&](const char*, const QSize&) { EXPECT_TRUE(shown(frame, "message")); });
}

class GroupCallScreens : public CommScreensFit {
public:
    void agentWrites(Json doc)
    {
        doc["at"] = "stamp-" + std::to_string(++stamp);
        writeShared("gcall.json", doc);
        watch->read();
        settle();
    }
    Json ring() const
    {
        return Json{{"groupId", "g1"}, {"group", "Đại gia đình Nguyễn Văn ở Hà Nội"}, {"callId", "c1"},
                    {"video", true}, {"by", "Bố"}, {"at", formatUtcIso(vt.now())}};
    }
    // A running call with n people in it (the child and n - 1 others).
    void callWith(int n, const QSize& size)
    {
        auto* page = new GroupCallPage(*watch, "g1", QStringLiteral("Đại gia đình Nguyễn Văn ở Hà Nội"), true,
                                       std::nullopt, groupEnv);
        host(page, size);
        settle();
        QFile f(QDir(pub).filePath("inbox/gcall-request.json"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const Json req = json::parseObject(f.readAll().toStdString()).value_or(Json::object());
        agentWrites(Json{{"reqId", req["reqId"]},
                         {"ticket", Json{{"token", "tok"}, {"url", "ws://127.0.0.1:9/v1/gcall/ws"}, {"joined", false}}},
                         {"error", nullptr}});
        ASSERT_FALSE(sockets.empty());
        sockets.back()->connected = true;
        sockets.back()->socket->onConnected();
        settle();
        const char* names[] = {"Mẹ", "Bố", "Bà ngoại Nguyễn Thị", "Chị Lan", "Anh Minh"};
        Json peers = Json::array();
        for (int i = 0; i < n - 1; ++i) peers.push_back(Json{{"peer", std::to_string(i)}, {"name", names[i]}});
        sockets.back()->socket->onText(json::dump(Json{{"op", "peers"}, {"peers", peers}, {"connectedAt", formatUtcIso(vt.now())}}));
        settle();
    }
    int stamp = 0;
};

TEST_F(GroupCallScreens, Incoming)
{
    each("gcall_incoming", [&](const char*, const QSize& size) {
        agentWrites(Json{{"ring", ring()}});
        host(new GroupIncomingPage(*watch, *watch->ring(), {}, groupEnv), size);
    }, [&](const char* language, const QSize&) {
        auto* title = shown<QLabel>(frame, "title");
        ASSERT_TRUE(title);
        EXPECT_TRUE(title->wordWrap());
        auto* decline = shown(frame, "decline");
        auto* answer = shown(frame, "answerAudio");
        ASSERT_TRUE(decline && answer);
        EXPECT_EQ(decline->mapTo(frame, QPoint(0, 0)).x() > answer->mapTo(frame, QPoint(0, 0)).x(), rtl(language));
    });
}

TEST_F(GroupCallScreens, GridOfTwoToSix)
{
    for (int n = 2; n <= 6; ++n)
        each(QStringLiteral("gcall_grid%1").arg(n).toLatin1().constData(),
             [&](const char*, const QSize& size) { callWith(n, size); },
             [&](const char* language, const QSize&) {
                 auto* grid = shown(frame, "grid");
                 ASSERT_TRUE(grid);
                 EXPECT_EQ(grid->findChildren<QWidget*>("tile", Qt::FindDirectChildrenOnly).size(), n);
                 auto* title = shown<QLabel>(frame, "groupName");
                 ASSERT_TRUE(title);
                 // The title starts on the writing side, whatever its own text's direction.
                 EXPECT_EQ(bool(QStyle::visualAlignment(title->layoutDirection(), title->alignment()) & Qt::AlignRight),
                           rtl(language));
             });
}

TEST_F(GroupCallScreens, NoticesFloatOverTheGrid)
{
    each("gcall_notice", [&](const char*, const QSize& size) {
        callWith(3, size);
        sockets.back()->socket->onText(json::dump(Json{{"op", "joined"}, {"peer", "x"}, {"name", "Bà ngoại Nguyễn Thị Hồng"},
                                                       {"connectedAt", formatUtcIso(vt.now())}}));
        settle();
    }, [&](const char*, const QSize&) {
        auto* notice = shown<QLabel>(frame, "notice");
        auto* grid = shown(frame, "grid");
        ASSERT_TRUE(notice && grid);
        // Over the grid's foot, the grid as tall as without it.
        EXPECT_TRUE(grid->geometry().contains(notice->geometry())) << notice->y() << " " << grid->height();
    });
}

// Forty characters of a name, in Latin and Cyrillic letters.
const QString kLongLatinName = QStringLiteral("Grandpa Minh Nguyen Van Long-Name Junior");
const QString kLongCyrillicName = QStringLiteral("Александр Владимирович Константинопольск");

// Who joins, leaves or declines, with a 40-character name: the box holds every line of the
// notice and covers no tile's name line, in every language at both sizes.
TEST_F(GroupCallScreens, LongNamesInNoticesStayInTheirBoxClearOfTheNames)
{
    ASSERT_EQ(kLongLatinName.size(), 40);
    ASSERT_EQ(kLongCyrillicName.size(), 40);
    const std::pair<const char*, QString> events[] = {
        {"joined", kLongLatinName}, {"left", kLongCyrillicName}, {"declined", kLongLatinName}};
    for (const auto& [op, name] : events)
        each(QStringLiteral("gcall_notice_%1").arg(op).toLatin1().constData(), [&](const char*, const QSize& size) {
            callWith(3, size);
            // One who leaves has joined first.
            if (std::string(op) != "declined")
                sockets.back()->socket->onText(json::dump(Json{{"op", "joined"}, {"peer", "x"}, {"name", name.toStdString()},
                                                               {"connectedAt", formatUtcIso(vt.now())}}));
            if (std::string(op) != "joined")
                sockets.back()->socket->onText(json::dump(Json{{"op", op}, {"peer", "x"}, {"name", name.toStdString()}}));
            settle();
        }, [&](const char*, const QSize&) {
            auto* notice = shown<QLabel>(frame, "notice");
            auto* grid = shown(frame, "grid");
            ASSERT_TRUE(notice && grid);
            EXPECT_TRUE(notice->text().contains(name)) << notice->text().toStdString();
            // Every line inside the box, the box over the grid.
            EXPECT_GE(notice->height(), notice->heightForWidth(notice->width()));
            const QRect box(notice->mapTo(frame, QPoint(0, 0)), notice->size());
            EXPECT_TRUE(QRect(grid->mapTo(frame, QPoint(0, 0)), grid->size()).contains(box));
            for (QWidget* line : grid->findChildren<QWidget*>("nameLine")) {
                const QRect at(line->mapTo(frame, QPoint(0, 0)), line->size());
                EXPECT_FALSE(box.intersects(at)) << "over the name line at " << at.y() << ", the notice at " << box.y()
                                                 << "+" << box.height();
            }
        });
}

// Why a group call ended stands in the title bar under the group's name: read whole (wrapped,
// never cut), after a failed request and after the relay ended a running call.
TEST_F(GroupCallScreens, TheStatusLineAfterAFailureIsReadWhole)
{
    const auto check = [&](const char*, const QSize&) {
        auto* status = shown<QLabel>(frame, "status");
        ASSERT_TRUE(status);
        EXPECT_EQ(status->text(), qgt("gcall.failed"));
        EXPECT_TRUE(status->wordWrap());
        EXPECT_LE(status->mapTo(frame, QPoint(status->width(), 0)).x(), frame->width());
    };
    each("gcall_failed_request", [&](const char*, const QSize& size) {
        host(new GroupCallPage(*watch, "g1", QStringLiteral("Đại gia đình Nguyễn Văn ở Hà Nội"), true, std::nullopt, groupEnv),
             size);
        QFile f(QDir(pub).filePath("inbox/gcall-request.json"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const Json req = json::parseObject(f.readAll().toStdString()).value_or(Json::object());
        agentWrites(Json{{"reqId", req["reqId"]}, {"ticket", nullptr}, {"error", "500"}});
    }, check);
    each("gcall_relay_ended", [&](const char*, const QSize& size) {
        callWith(3, size);
        sockets.back()->connected = false;
        sockets.back()->socket->onClosed(1011, QStringLiteral("relay gone"));
        settle();
    }, check);
}

// ---- the strips ----

struct StripCase {
    const char* name;
    int width;
    std::function<QWidget*()> make;
};

TEST_F(CommScreensFit, Strips)
{
    RemoteBannerActions actions{[] {}, [](const QString&) {}, [](const QString&) {}, [] {}};
    FilesSession files(pub + "/files.json");
    const QString longName = QStringLiteral("Bài tập về nhà môn Toán học kỳ một năm học 2026 - bản cuối cùng đã sửa.pdf");
    const std::vector<StripCase> cases{
        {"strip_rc", 640, [&] { return new RemoteBanner(std::string("Mẹ"), Json::object(), actions); }},
        {"strip_rc_transfer", 640, [&] {
             return new RemoteBanner(std::string("Mẹ"),
                                     Json{{"transfers", Json::array({Json{{"dir", "in"}, {"name", longName.toStdString()},
                                                                          {"progress", 0.456}}})}},
                                     actions);
         }},
        {"strip_rc_notice", 640, [&] {
             return new RemoteBanner(std::string("Mẹ"),
                                     Json{{"notice", Json{{"dir", "in"}, {"name", "a.pdf"}, {"path", "/r/a.pdf"}}}}, actions);
         }},
        {"strip_notice", 640, [&] { return new FileNoticeBanner("a.pdf", "/r/a.pdf", {[] {}, [] {}, [] {}}); }},
        {"strip_talk", 640, [] { return new TalkBanner({std::string("Mẹ"), true, true, true}, {}); }},
        {"strip_camera", 420, [] { return new CameraBanner({std::string("Mẹ"), true, true, std::nullopt, nullptr}); }},
        // The room heard: who watches and that the parents hear it, both read whole.
        {"strip_camera_mum", 420, [] { return new CameraBanner({std::string("Mum"), true, true, std::nullopt, nullptr}); }},
        {"strip_camera_named", 420,
         [] { return new CameraBanner({std::string("Bà ngoại Nguyễn Thị Hồng"), true, true, std::nullopt, nullptr}); }},
        {"strip_camera_connecting", 420, [] { return new CameraBanner({std::nullopt, false, true, std::nullopt, nullptr}); }},
        {"strip_camera_busy", 420,
         [] { return new CameraBanner({std::string("Mum"), true, false, std::string("camera_busy"), nullptr}); }},
        {"strip_files", 420, [&] { return new FilesBanner(files); }},
    };
    for (const auto& c : cases)
        for (const char* l : kLanguages) {
            const QString shot = QStringLiteral("%1_%2").arg(c.name, l);
            SCOPED_TRACE(shot.toStdString());
            language(l);
            QWidget* banner = c.make();
            host(banner, QSize(c.width, banner->height()));
            expectFits(shot, l);
            // What the strip says is read whole: no line of it is cut.
            for (auto* e : banner->findChildren<ElidedLabel*>()) {
                if (std::string(c.name) == "strip_rc_transfer" && e->objectName() == "rcLine") {
                    // A long name gives way; the percentage stays.
                    EXPECT_TRUE(e->shownText().contains(QStringLiteral("46%"))) << e->shownText().toStdString();
                    continue;
                }
                EXPECT_FALSE(e->isElided()) << e->objectName().toStdString() << " '" << e->text().toStdString() << "'";
                // And as high as its letters.
                EXPECT_GE(e->height(), e->fontMetrics().height()) << e->objectName().toStdString();
            }
            for (auto* b : banner->findChildren<QPushButton*>()) {
                if (b->property("label").isValid()) {
                    EXPECT_EQ(b->text(), b->toolTip()) << b->objectName().toStdString();
                }
            }
            clear();
        }
}

}  // namespace
}  // namespace wdn::ui::test
