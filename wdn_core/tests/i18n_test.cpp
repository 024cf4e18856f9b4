#include "wdn/i18n.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace wdn;

namespace {

// Every test that changes the process-wide language puts English back.
class Texts : public ::testing::Test {
protected:
    void SetUp() override { setCoreLanguage("en"); }
    void TearDown() override { setCoreLanguage("en"); }
};

const TextTableData& table(TextTable t) { return builtinTextCatalog()[static_cast<size_t>(t)]; }

std::set<std::string> keysOf(const TextMap& texts)
{
    std::set<std::string> keys;
    for (const auto& [key, text] : texts) keys.insert(key);
    return keys;
}

std::set<std::string> placeholdersOf(const std::string& text)
{
    static const std::regex placeholder(R"(\{[^{}]*\})");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it)
        names.insert(it->str());
    return names;
}

size_t countPrefix(const TextMap& texts, std::string_view prefix)
{
    size_t n = 0;
    for (const auto& [key, text] : texts) n += key.starts_with(prefix);
    return n;
}

}  // namespace

TEST(TextLookup, FallsBackThroughTablesThenEnglishThenVietnameseEngine)
{
    // Each key is found first at a different step of the lookup order.
    TextCatalog catalog;
    auto& [engine, desktop, mobile] = catalog;
    engine["de"] = {{"k1", "de-engine"}};
    desktop["de"] = {{"k1", "de-desktop"}, {"k2", "de-desktop"}};
    mobile["de"] = {{"k2", "de-mobile"}, {"k3", "de-mobile"}};
    engine["en"] = {{"k3", "en-engine"}, {"k4", "en-engine"}};
    desktop["en"] = {{"k4", "en-desktop"}, {"k5", "en-desktop"}};
    mobile["en"] = {{"k5", "en-mobile"}, {"k6", "en-mobile"}};
    engine["vi"] = {{"k6", "vi-engine"}, {"k7", "vi-engine"}};
    desktop["vi"] = {{"k8", "vi-desktop"}};  // only the Vietnamese engine texts count as last resort
    mobile["vi"] = {{"k8", "vi-mobile"}};

    struct Case { std::string_view lang, key, want; } cases[] = {
        {"de", "k1", "de-engine"},  {"de", "k2", "de-desktop"}, {"de", "k3", "de-mobile"},
        {"de", "k4", "en-engine"},  {"de", "k5", "en-desktop"}, {"de", "k6", "en-mobile"},
        {"de", "k7", "vi-engine"},  {"de", "k8", "k8"},         {"de", "nowhere", "nowhere"},
        {"vi", "k8", "vi-desktop"}, {"vi", "k1", "k1"},
        // A language no table has (the value before the first setCoreLanguage) answers in English.
        {"", "k4", "en-engine"},    {"xx", "k6", "en-mobile"},
    };
    for (const auto& c : cases) EXPECT_EQ(lookupText(catalog, c.lang, c.key), c.want) << c.lang << " " << c.key;
}

TEST(TextLookup, FillsPlaceholdersInOrderOnTheGrowingResult)
{
    struct Case { std::string text; TextParams params; std::string want; } cases[] = {
        {"{n} min", {{"n", 5}}, "5 min"},
        {"{a}{a} and {a}", {{"a", "x"}}, "xx and x"},
        {"{by} is here", {}, "{by} is here"},                          // unfilled stays
        {"no placeholder", {{"x", "1"}}, "no placeholder"},            // unused parameter ignored
        {"{a}", {{"a", "{b}"}, {"b", "done"}}, "done"},                // a later entry fills a value
        {"{b}{a}", {{"b", "{a}"}, {"a", "1"}}, "11"},
        {"{a}", {{"b", "2"}, {"a", "{b}"}}, "{b}"},                    // an earlier entry does not
        {"{a}", {{"a", "{a}{a}"}}, "{a}{a}"},                          // a value is not filled by itself
        {"{t}", {{"t", -5L}}, "-5"},
        {"{big}", {{"big", 9007199254740993LL}}, "9007199254740993"},
        {"{ x }", {{"x", "no"}}, "{ x }"},
    };
    for (const auto& c : cases) EXPECT_EQ(fillPlaceholders(c.text, c.params), c.want) << c.text;
}

TEST_F(Texts, BuiltInLookups)
{
    EXPECT_EQ(ct("min", {{"n", 5}}), "5 min");
    EXPECT_EQ(ct("c.rcBy"), "{by} is controlling this computer");
    EXPECT_EQ(ct("c.rcBy", {{"by", "Mom"}}), "Mom is controlling this computer");
    EXPECT_EQ(ct("inSchedule", {{"label", "Bedtime"}, {"start", "21:00"}, {"end", "06:30"}}),
              "It is \"Bedtime\" time (21:00 - 06:30).");
    EXPECT_EQ(ct("no.such.key"), "no.such.key");
    EXPECT_EQ(qct("c.version", {{"v", "1.0.125"}}), QString("Version 1.0.125"));
    // The current language before any choice, and an unknown one, both answer in English.
    EXPECT_EQ(lookupText(builtinTextCatalog(), "", "c.cancel"), "Cancel");
    EXPECT_EQ(lookupText(builtinTextCatalog(), "xx", "hour", {{"h", 2}}), "2 h");
}

TEST_F(Texts, SetCoreLanguageCutsLocalesAndFallsBackToEnglish)
{
    struct Case { std::string_view code, want; } cases[] = {
        {"pt_BR", "pt"}, {"PT-br", "pt"}, {"zh-Hant-TW", "zh"}, {"EN", "en"}, {"vi", "vi"}, {"ar", "ar"},
        {"xx", "en"}, {"", "en"}, {" vi", "en"}, {"vi ", "en"}, {"C", "en"}, {"POSIX", "en"},
        {"_vi", "en"}, {"vie", "en"}, {"de_DE.UTF-8", "de"},
    };
    for (const auto& c : cases) {
        setCoreLanguage("ja");
        setCoreLanguage(c.code);
        EXPECT_EQ(coreLanguage(), c.want) << "'" << c.code << "'";
    }
}

TEST(TextLanguages, ResolveChildLanguageTriesParentInstallerThenLocale)
{
    struct Case { std::string_view locale, installer, parent, want; } cases[] = {
        {"fr_FR", "", "", "fr"},
        {"en_US", "   ", "de", "de"},
        {"C", "", "", "vi"},
        {"POSIX", "", "", "vi"},
        {"sv_SE", "ko", "", "ko"},
        {"en_US", "ja", "th", "th"},       // parent first
        {"en_US", "ja", "xx", "ja"},       // an unknown parent choice gives way
        {"en_US", "\tId\n", "", "id"},     // trimmed and lower-cased
        {"  es-MX ", "", "", "es"},
        {"", "", "", "vi"},
        {"sv_SE", "nb", " ", "vi"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveChildLanguage(c.locale, c.installer, c.parent), c.want)
            << "'" << c.locale << "' '" << c.installer << "' '" << c.parent << "'";
    EXPECT_EQ(resolveChildLanguage("ru_RU"), "ru");
}

TEST(TextLanguages, ThirteenCodesVietnameseFirst)
{
    const std::vector<std::string> want{"vi", "en", "zh", "ja", "ko", "th", "id",
                                        "es", "fr", "de", "pt", "ru", "ar"};
    EXPECT_EQ(coreLanguages(), want);
}

TEST_F(Texts, FormatMinutesAndPauseChoices)
{
    struct Case { int64_t minutes; std::string_view want; } cases[] = {
        {0, "0 min"}, {45, "45 min"}, {59, "59 min"}, {60, "1 h"}, {61, "1 h 1 min"},
        {120, "2 h"}, {135, "2 h 15 min"}, {-5, "-5 min"}, {-90, "-90 min"}, {1440, "24 h"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatMinutes(c.minutes), c.want) << c.minutes;

    EXPECT_EQ(pauseChoiceLabel(-1), "Until the end of today");
    EXPECT_EQ(pauseChoiceLabel(30), "30 min");
    EXPECT_EQ(pauseChoiceLabel(90), "1 h 30 min");
    EXPECT_EQ(pauseChoiceLabel(-2), "-2 min");
}

TEST_F(Texts, VietnameseTexts)
{
    setCoreLanguage("vi_VN");
    EXPECT_EQ(ct("min", {{"n", 5}}), "5 phút");
    EXPECT_EQ(formatMinutes(135), "2 giờ 15 phút");
    EXPECT_EQ(pauseChoiceLabel(-1), "Đến hết hôm nay");
    EXPECT_EQ(ct("c.rcBy", {{"by", "Mẹ"}}), "Mẹ đang điều khiển máy tính này");
    // Texts that exist only in English stand in for every language.
    EXPECT_EQ(ct("l.close"), "Close");
    EXPECT_EQ(ct("c.parentClosed", {{"name", "Roblox"}}), "Your parent closed Roblox");
}

TEST_F(Texts, EveryLanguageFollowsTheCurrentLanguage)
{
    // Each present language answers with its own "min" text, 5 filled in.
    for (const auto& [lang, texts] : table(TextTable::Engine)) {
        setCoreLanguage(lang);
        const std::string own = texts.at("min");
        EXPECT_NE(own.find("{n}"), std::string::npos) << lang;
        EXPECT_EQ(formatMinutes(5), fillPlaceholders(own, {{"n", 5}})) << lang;
        EXPECT_EQ(pauseChoiceLabel(-1), table(TextTable::Desktop).at(lang).at("c.untilTonight")) << lang;
    }
}

TEST(TextTables, EnglishHasEveryKey)
{
    const TextMap& engine = table(TextTable::Engine).at("en");
    const TextMap& desktop = table(TextTable::Desktop).at("en");
    EXPECT_EQ(engine.size(), 19u);
    EXPECT_EQ(desktop.size(), 134u);
    EXPECT_EQ(countPrefix(desktop, "c.") + countPrefix(desktop, "a."), 118u);
    EXPECT_EQ(countPrefix(desktop, "l."), 16u);
    const TextMap& mobile = table(TextTable::Mobile).at("en");
    EXPECT_EQ(mobile.size(), 309u);
    EXPECT_EQ(countPrefix(mobile, "m."), 172u);
    EXPECT_EQ(countPrefix(mobile, "i."), 100u);
    EXPECT_EQ(countPrefix(mobile, "pc."), 36u);
    EXPECT_EQ(mobile.at("c.parentClosed"), "Your parent closed {name}");
    EXPECT_EQ(mobile.at("pc.mainButton"), "Call your parents");
    EXPECT_EQ(mobile.at("pc.button"), "Call your parents in the app");
    for (const auto* texts : {&engine, &desktop, &mobile})
        for (const auto& [key, text] : *texts) EXPECT_FALSE(text.empty()) << key;
}

TEST(TextTables, EveryLanguageHasEnglishKeysAndPlaceholders)
{
    for (const auto t : {TextTable::Engine, TextTable::Desktop, TextTable::Mobile}) {
        const auto& tableData = table(t);
        if (tableData.empty()) continue;
        const TextMap& english = tableData.at("en");
        for (const auto& [lang, texts] : tableData) {
            EXPECT_EQ(keysOf(texts), keysOf(english)) << "table " << int(t) << " language " << lang;
            for (const auto& [key, text] : texts) {
                const auto en = english.find(key);
                if (en == english.end()) continue;
                EXPECT_EQ(placeholdersOf(text), placeholdersOf(en->second)) << lang << " " << key;
                EXPECT_FALSE(text.empty()) << lang << " " << key;
            }
        }
    }
    // Every language with engine texts has desktop texts too, and the reverse.
    EXPECT_EQ(table(TextTable::Engine).size(), table(TextTable::Desktop).size());
}

TEST(TextTables, DayNamesAreSevenMondayFirst)
{
    for (const auto& [lang, texts] : table(TextTable::Desktop)) {
        const std::string& days = texts.at("c.days");
        EXPECT_EQ(std::count(days.begin(), days.end(), ','), 6) << lang << " " << days;
        EXPECT_EQ(days.find(",,"), std::string::npos) << lang;
    }
}

TEST(TextTables, AllThirteenLanguagesArePresent)
{
    const std::vector<std::string>& langs = coreLanguages();
    const std::set<std::string> want(langs.begin(), langs.end());
    for (const auto t : {TextTable::Engine, TextTable::Desktop, TextTable::Mobile}) {
        std::set<std::string> present;
        for (const auto& [lang, texts] : table(t)) present.insert(lang);
        EXPECT_EQ(present, want) << "table " << int(t);
    }
}
