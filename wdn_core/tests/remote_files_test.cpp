#include "wdn/remote_files.h"

#include <gtest/gtest.h>

using namespace wdn;

namespace {

FsEntry file(const QString& name, int64_t size = 0)
{
    return FsEntry{name, "/home/kid/" + name, false, size, std::nullopt};
}

FsEntry dir(const QString& name)
{
    return FsEntry{name, "/home/kid/" + name, true, 0, std::nullopt};
}

QStringList names(const std::vector<FsEntry>& entries)
{
    QStringList out;
    for (const auto& e : entries) out << e.name;
    return out;
}

}  // namespace

TEST(RemoteFiles, SortsFoldersFirstThenLowerCasedNamesByCodeUnit)
{
    struct Case { std::vector<FsEntry> in; QStringList out; } cases[] = {
        {{file("b.txt"), dir("A"), file("a.txt"), dir("Z")}, {"A", "Z", "a.txt", "b.txt"}},
        // Case is folded before comparing: "B" sorts between "a" and "c".
        {{file("c"), file("B"), file("a")}, {"a", "B", "c"}},
        // "_" (0x5F) lies between the upper- and lower-case letters: folding first puts it before "a".
        {{file("a"), file("_x"), file("Zed")}, {"_x", "a", "Zed"}},
        // UTF-16 code units, not code points: a surrogate (0xD83D) sorts before U+FF5E.
        {{file(QString::fromUtf8("\xEF\xBD\x9E")), file(QString::fromUtf8("\xF0\x9F\x98\x80"))},
         {QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("\xEF\xBD\x9E")}},
        {{dir("\xC3\x89t\xC3\xA9"), dir("eta"), dir("f")}, {"eta", "f", QString::fromUtf8("\xC3\x89t\xC3\xA9")}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(sortEntries(c.in)), c.out) << names(c.in).join(",").toStdString();

    // The given list is left as it was.
    const std::vector<FsEntry> given{file("b"), dir("a")};
    (void)sortEntries(given);
    EXPECT_EQ(names(given), (QStringList{"b", "a"}));
}

TEST(RemoteFiles, EntryKeysByKind)
{
    FsEntry withTime = file("photo.jpg", 1234567890123);
    withTime.modified = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    FsEntry oldFolder = dir("Old");
    oldFolder.modified = QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC);
    struct Case { FsEntry in; const char* out; } cases[] = {
        {withTime, R"({"n":"photo.jpg","p":"/home/kid/photo.jpg","s":1234567890123,"m":1700000000123})"},
        {file("empty"), R"({"n":"empty","p":"/home/kid/empty","s":0})"},
        {dir("Music"), R"({"n":"Music","p":"/home/kid/Music","d":true})"},
        {oldFolder, R"({"n":"Old","p":"/home/kid/Old","d":true,"m":-1500})"},
        {FsEntry{QString::fromUtf8("Tài liệu"), "/Users/bé", true, 0, std::nullopt},
         "{\"n\":\"T\xC3\xA0i li\xE1\xBB\x87u\",\"p\":\"/Users/b\xC3\xA9\",\"d\":true}"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.in.toJson().dump(), c.out);
}

TEST(RemoteFiles, ListingKeysAndOptionalParts)
{
    FsListing roots;
    roots.entries = {dir("Home"), dir("Desktop")};  // roots keep their own order
    EXPECT_EQ(roots.toJson(0).dump(),
              R"({"t":"ls","req":0,"path":"","parent":null,"entries":[)"
              R"({"n":"Home","p":"/home/kid/Home","d":true},{"n":"Desktop","p":"/home/kid/Desktop","d":true}]})");

    FsListing cut{"/home/kid", QString(""), {file("a", 1)}, true, std::nullopt};
    EXPECT_EQ(cut.toJson(42).dump(),
              R"({"t":"ls","req":42,"path":"/home/kid","parent":"","entries":[)"
              R"({"n":"a","p":"/home/kid/a","s":1}],"more":true})");

    FsListing denied{"/home/kid/secret", QString("/home/kid"), {}, false, QString("denied")};
    EXPECT_EQ(denied.toJson(7).dump(),
              R"({"t":"ls","req":7,"path":"/home/kid/secret","parent":"/home/kid","entries":[],"error":"denied"})");
}
