#include "wdn/remote_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace wdn;

namespace {

std::optional<RemoteInput> read(const char* text)
{
    return RemoteInput::fromJson(Json::parse(text));
}

std::string written(const char* text)
{
    auto ev = read(text);
    return ev ? ev->toJson().dump() : "none";
}

}  // namespace

// Each message read and written back: clamping, filtering and the written key order.
TEST(RemoteInput, ReadsAndWritesEachKind)
{
    struct Case { const char* in; const char* out; } cases[] = {
        {R"({"t":"m","x":0.25,"y":0.75})", R"({"t":"m","x":0.25,"y":0.75})"},
        {R"({"t":"m","x":1.5,"y":-3})", R"({"t":"m","x":1.0,"y":0.0})"},
        {R"({"y":0.5,"x":0.123456,"t":"m"})", R"({"t":"m","x":0.1235,"y":0.5})"},
        {R"({"t":"m","x":0.99996,"y":0.00004})", R"({"t":"m","x":1.0,"y":0.0})"},
        {R"({"t":"m","x":0.5})", "none"},
        {R"({"t":"m","x":"0.5","y":0.5})", "none"},
        {R"({"t":"b","b":1,"down":true,"x":0.5,"y":0.5})", R"({"t":"b","b":1,"down":true,"x":0.5,"y":0.5})"},
        {R"({"t":"b","b":1.0,"x":0.5,"y":0.5})", "none"},
        {R"({"t":"b","b":3,"x":0.5,"y":0.5})", "none"},
        {R"({"t":"b","b":-1,"x":0.5,"y":0.5})", "none"},
        {R"({"t":"b","b":"0","x":0.5,"y":0.5})", "none"},
        {R"({"t":"b","x":0.5,"y":0.5})", "none"},
        {R"({"t":"b","b":2,"x":0.5})", "none"},
        // Only the JSON value true presses.
        {R"({"t":"b","b":0,"down":1,"x":2,"y":0.5})", R"({"t":"b","b":0,"down":false,"x":1.0,"y":0.5})"},
        {R"({"t":"b","b":0,"down":"true","x":0,"y":0})", R"({"t":"b","b":0,"down":false,"x":0.0,"y":0.0})"},
        {R"({"t":"b","b":2,"down":true,"x":0,"y":0,"mods":["meta","alt"]})",
         R"({"t":"b","b":2,"down":true,"x":0.0,"y":0.0,"mods":["alt","meta"]})"},
        {R"({"t":"w","dx":0,"dy":-100})", R"({"t":"w","dx":0.0,"dy":-20.0})"},
        {R"({"t":"w","dx":1.23456,"dy":20.5})", R"({"t":"w","dx":1.23456,"dy":20.0})"},
        {R"({"t":"w","dx":1})", "none"},
        {R"({"t":"w","dx":1,"dy":null})", "none"},
        {R"({"t":"txt","s":"hello"})", R"({"t":"txt","s":"hello"})"},
        {R"({"t":"txt","s":""})", "none"},
        {R"({"t":"txt","s":5})", "none"},
        {R"({"t":"k","k":"Enter","mods":["shift","ctrl","shift","hyper",7]})",
         R"({"t":"k","k":"Enter","mods":["ctrl","shift"]})"},
        {R"({"t":"k","k":"a","mods":"ctrl"})", R"({"t":"k","k":"a"})"},
        {R"({"t":"k","k":"A"})", "none"},
        {R"({"t":"k","k":"F13"})", "none"},
        {R"({"t":"k"})", "none"},
        {R"({"t":"x","x":0.5,"y":0.5})", "none"},
        {R"({"t":["m"],"x":0.5,"y":0.5})", "none"},
        {R"({"x":0.5,"y":0.5})", "none"},
        {R"([{"t":"m","x":0.5,"y":0.5}])", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.in), c.out) << c.in;
}

TEST(RemoteInput, TextLengthCountsUtf16Units)
{
    const std::string smile = "\xF0\x9F\x98\x80";  // one emoji, two UTF-16 units, four bytes
    const std::string e = "\xC3\xA9";              // one unit, two bytes
    struct Case { std::string text; bool ok; } cases[] = {
        {std::string(500, 'x'), true},
        {std::string(501, 'x'), false},
        {[&] { std::string s; for (int i = 0; i < 250; ++i) s += smile; return s; }(), true},
        {[&] { std::string s; for (int i = 0; i < 250; ++i) s += smile; return s + "x"; }(), false},
        {[&] { std::string s; for (int i = 0; i < 500; ++i) s += e; return s; }(), true},  // 1000 bytes
    };
    for (const auto& c : cases) {
        auto ev = RemoteInput::fromJson(Json{{"t", "txt"}, {"s", c.text}});
        EXPECT_EQ(ev.has_value(), c.ok) << c.text.size();
        if (ev) {
            EXPECT_EQ(std::get<TypeText>(*ev).text, c.text);  // unchanged
        }
    }
}

TEST(RemoteInput, AllowedKeyNames)
{
    for (const char* k : {"Enter", "Backspace", "Tab", "Escape", "Delete", "Space", "Meta", "Home", "End",
                          "PageUp", "PageDown", "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "F1",
                          "F12", "Back", "AppHome", "Recents", "Notifications", "Wake", "Unlock",
                          "LockScreen", "a", "z", "0", "7"})
        EXPECT_TRUE(isRemoteKey(k)) << k;
    for (const char* k : {"", "A", "F13", "F0", "enter", "ab", "-", " ", "Ctrl", "\xC3\xA9", "Enter "})
        EXPECT_FALSE(isRemoteKey(k)) << k;
}

TEST(RemoteInput, ModifierReader)
{
    EXPECT_EQ(ModifierSet::fromJson(Json::parse(R"(["shift","ctrl","shift","nope",3,null,["alt"]])")),
              ModifierSet::of({ModifierSet::Shift, ModifierSet::Ctrl}));
    for (const char* notList : {R"("ctrl")", "null", "3", R"({"ctrl":true})"})
        EXPECT_TRUE(ModifierSet::fromJson(Json::parse(notList)).empty()) << notList;
    EXPECT_EQ(ModifierSet::of({ModifierSet::Shift, ModifierSet::Meta, ModifierSet::Ctrl, ModifierSet::Alt}).names(),
              (std::vector<std::string>{"alt", "ctrl", "meta", "shift"}));
    EXPECT_FALSE(ModifierSet::fromJson(Json::parse(R"(["Ctrl","SHIFT"])")).has(ModifierSet::Ctrl));
}

// Events a sender builds: rounding only where the wire form asks for it, and no non-finite point.
TEST(RemoteInput, EventsBuiltInProcess)
{
    EXPECT_EQ(RemoteInput(PointerMove{0.123456, 0.98766}).toJson().dump(), R"({"t":"m","x":0.1235,"y":0.9877})");
    EXPECT_EQ(RemoteInput(PointerButton{0, false, 0.33334, 1.0, {}}).toJson().dump(),
              R"({"t":"b","b":0,"down":false,"x":0.3333,"y":1.0})");
    EXPECT_EQ(RemoteInput(KeyPress{"k", ModifierSet::of({ModifierSet::Meta})}).toJson().dump(),
              R"({"t":"k","k":"k","mods":["meta"]})");
    EXPECT_EQ(RemoteInput(TypeText{"a\"b"}).toJson().dump(), R"({"t":"txt","s":"a\"b"})");
    // A written event reads back as itself.
    // Not finite: no point on the screen (only a sender in-process can build these).
    EXPECT_FALSE(RemoteInput::fromJson(Json{{"t", "m"}, {"x", INFINITY}, {"y", 0.5}}));
    EXPECT_FALSE(RemoteInput::fromJson(Json{{"t", "b"}, {"b", 0}, {"x", 0.5}, {"y", NAN}}));
    EXPECT_EQ(RemoteInput::fromJson(Json{{"t", "w"}, {"dx", -INFINITY}, {"dy", 0}}), RemoteInput(Wheel{-20, 0}));
    const RemoteInput ev = PointerButton{1, true, 0.5, 0.25, ModifierSet::of({ModifierSet::Alt})};
    EXPECT_EQ(RemoteInput::fromJson(ev.toJson()), ev);
}
