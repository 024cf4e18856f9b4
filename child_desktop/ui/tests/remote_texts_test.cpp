// The remote-control texts: every language has every key, and the lookup falls back to English,
// then to the key.
#include "remote/rc_texts.h"

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::ui;

namespace {

TEST(RemoteTexts, EveryLanguageHasEveryKeyWithItsPlaceholders)
{
    const TextTableData& table = remoteTexts();
    ASSERT_EQ(table.size(), coreLanguages().size());
    const TextMap& en = table.at("en");
    EXPECT_EQ(en.size(), 11u);
    for (const auto& lang : coreLanguages()) {
        ASSERT_TRUE(table.count(lang)) << lang;
        const TextMap& texts = table.at(lang);
        EXPECT_EQ(texts.size(), en.size()) << lang;
        for (const auto& [key, english] : en) {
            ASSERT_TRUE(texts.count(key)) << lang << " " << key;
            for (const char* ph : {"{name}", "{pct}"})
                EXPECT_EQ(texts.at(key).find(ph) != std::string::npos, english.find(ph) != std::string::npos)
                    << lang << " " << key << " " << ph;
        }
    }
}

TEST(RemoteTexts, LookupFallsBackToEnglishThenTheKey)
{
    EXPECT_EQ(remoteText("en", "rc.receiving", {{"name", "a.pdf"}, {"pct", 46}}), "Receiving from your parents: a.pdf (46%)");
    EXPECT_EQ(remoteText("de", "rc.cancel"), "Abbrechen");
    EXPECT_EQ(remoteText("xx", "rc.sent", {{"name", "b"}}), "Sent b to your parents");
    EXPECT_EQ(remoteText("fr", "rc.unknown"), "rc.unknown");
    // Core texts are not part of this table.
    EXPECT_EQ(remoteText("en", "c.rc"), "c.rc");

    const std::string before = coreLanguage();
    setCoreLanguage("vi");
    EXPECT_EQ(rk("rc.sendFile"), "Gửi tệp cho bố mẹ");
    setCoreLanguage(before);
}

}  // namespace
