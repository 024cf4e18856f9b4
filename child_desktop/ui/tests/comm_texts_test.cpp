// The talk/chat/camera/files table and the group table: every language has exactly the English
// key set with the same placeholders, and the lookups fall back to English, then to the key.
#include "texts/comm_texts.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace wdn;
using namespace wdn::ui;

namespace {

std::set<std::string> placeholders(const std::string& text)
{
    static const std::regex re("\\{[a-z]+\\}");
    std::set<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}

class LanguageGuard {
public:
    LanguageGuard() : m_before(coreLanguage()) {}
    ~LanguageGuard() { setCoreLanguage(m_before); }

private:
    std::string m_before;
};

struct TableCase {
    const char* name;
    const TextTableData& (*table)();
    size_t keys;
    std::vector<std::string> prefixes;
};

class CommTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(CommTables, EveryLanguageHasExactlyTheKeysWithTheirPlaceholders)
{
    const TableCase& c = GetParam();
    const TextTableData& table = c.table();
    ASSERT_EQ(table.size(), coreLanguages().size());
    const TextMap& en = table.at("en");
    EXPECT_EQ(en.size(), c.keys);
    for (const auto& [key, text] : en) {
        bool known = false;
        for (const auto& p : c.prefixes) known = known || key.rfind(p, 0) == 0;
        EXPECT_TRUE(known) << key;
        EXPECT_FALSE(text.empty()) << key;
    }
    for (const auto& lang : coreLanguages()) {
        ASSERT_TRUE(table.count(lang)) << lang;
        const TextMap& texts = table.at(lang);
        ASSERT_EQ(texts.size(), en.size()) << lang;
        for (const auto& [key, english] : en) {
            ASSERT_TRUE(texts.count(key)) << lang << " " << key;
            EXPECT_FALSE(texts.at(key).empty()) << lang << " " << key;
            EXPECT_EQ(placeholders(texts.at(key)), placeholders(english)) << lang << " " << key;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, CommTables,
                         ::testing::Values(TableCase{"tk", &talkTexts, 33, {"cam.", "files.", "talk.", "chat."}},
                                           TableCase{"gt", &groupTexts, 39, {"gc.", "gcall."}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommTexts, ShownTextsAreTranslated)
{
    // A screen that shows a key shows it in the child's language, not in English.
    for (const char* key : {"files.by", "files.home", "talk.reply", "chat.send", "cam.busy"})
        for (const auto& lang : coreLanguages()) {
            if (lang == "en") continue;
            EXPECT_NE(talkText(lang, key), talkText("en", key)) << lang << " " << key;
        }
    for (const char* key : {"gc.title", "gcall.join", "gcall.decline", "gcall.failed"})
        for (const auto& lang : coreLanguages()) {
            if (lang == "en") continue;
            EXPECT_NE(groupText(lang, key), groupText("en", key)) << lang << " " << key;
        }
}

TEST(CommTexts, LookupFollowsTheCurrentLanguageThenEnglishThenTheKey)
{
    LanguageGuard guard;
    setCoreLanguage("fr");
    EXPECT_EQ(gt("gcall.end"), "Quitter");
    EXPECT_EQ(qtk("files.desktop"), QString("Bureau"));
    // Read at every call: a change of language shows on the next lookup.
    setCoreLanguage("vi");
    EXPECT_EQ(tk("chat.send"), "Gửi");

    // A language without a table of its own.
    EXPECT_EQ(groupText("xx", "gcall.end"), "Leave");
    EXPECT_EQ(talkText("xx", "files.home"), "Home folder");
    // A key no table holds.
    EXPECT_EQ(tk("files.nothing"), "files.nothing");
    EXPECT_EQ(gt("gcall.nothing"), "gcall.nothing");
    // The two tables are apart.
    EXPECT_EQ(tk("gcall.end"), "gcall.end");
    EXPECT_EQ(gt("chat.send"), "chat.send");
    // Keys no screen shows stand in English in every language.
    EXPECT_EQ(groupText("ja", "gcall.flip"), "Flip");
}

TEST(CommTexts, PlaceholdersAreFilledInTheirOrder)
{
    EXPECT_EQ(groupText("en", "gcall.joined", {{"name", "Linh"}}), "Linh joined");
    EXPECT_EQ(groupText("en", "gcall.incoming", {{"by", "Mom"}, {"group", "Home"}}), "Mom is calling the group “Home”");
    // A placeholder without a parameter stays as it is.
    EXPECT_EQ(groupText("en", "gcall.incoming", {{"by", "Mom"}}), "Mom is calling the group “{group}”");
    EXPECT_EQ(groupText("en", "gcall.people", {{"n", 4}}), "4 people");
    EXPECT_EQ(talkText("de", "files.drive", {{"d", "USB"}}), "Laufwerk USB");
    EXPECT_EQ(talkText("en", "files.by", {{"by", "Dad"}}), "Dad is viewing files on this device");
    // Filling follows the map's order over the growing text.
    EXPECT_EQ(talkText("en", "files.sending", {{"name", "{by}.txt"}, {"by", "x"}}), "Sending to your parents: x.txt");
}

}  // namespace
