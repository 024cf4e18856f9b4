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

TEST(RemoteFiles, ListingCutToFitAMessage)
{
    FsListing folder{"/home/kid", QString(""), {}, false, std::nullopt};
    for (int i = 0; i < 600; ++i) folder.entries.push_back(file(QString("report-%1.pdf").arg(i, 4, 10, QChar('0')), i));
    const std::string whole = json::dump(folder.toJson(3));

    // A limit the whole form meets gives it unchanged, one byte less cuts it.
    EXPECT_EQ(json::dump(folder.toJson(3, whole.size())), whole);
    const Json cutByOne = folder.toJson(3, whole.size() - 1);
    EXPECT_EQ(cutByOne["entries"].size(), 599u);
    EXPECT_EQ(cutByOne["more"], true);

    // Under the limit, the first entries in order, as many as fit, with the other keys kept.
    for (const size_t limit : {size_t(16'384), size_t(4'000), size_t(1'000), size_t(200)}) {
        const Json cut = folder.toJson(3, limit);
        const std::string text = json::dump(cut);
        SCOPED_TRACE(limit);
        EXPECT_LE(text.size(), limit);
        ASSERT_LT(cut["entries"].size(), folder.entries.size());
        for (size_t i = 0; i < cut["entries"].size(); ++i) EXPECT_EQ(cut["entries"][i], folder.entries[i].toJson());
        // One more entry would not have fit.
        Json more = cut;
        more["entries"].push_back(folder.entries[cut["entries"].size()].toJson());
        EXPECT_GT(json::dump(more).size(), limit);
        EXPECT_EQ(cut["req"], 3);
        EXPECT_EQ(cut["path"], "/home/kid");
        EXPECT_EQ(cut["parent"], "");
        EXPECT_EQ(cut["more"], true);
    }

    // Too small for even one entry: the form without entries.
    EXPECT_EQ(json::dump(folder.toJson(3, 10)), R"({"t":"ls","req":3,"path":"/home/kid","parent":"","entries":[],"more":true})");
}
