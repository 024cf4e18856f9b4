#include "texts/table_text.h"

namespace wdn::ui {

std::string tableText(const TextTableData& table, std::string_view lang, std::string_view key,
                      const TextParams& params)
{
    auto find = [&](std::string_view l) -> const std::string* {
        auto texts = table.find(l);
        if (texts == table.end()) return nullptr;
        auto text = texts->second.find(key);
        return text == texts->second.end() ? nullptr : &text->second;
    };
    const std::string* text = find(lang);
    if (!text) text = find("en");
    return fillPlaceholders(text ? *text : std::string(key), params);
}

void fillFromEnglish(TextTableData& table)
{
    const TextMap& en = table.at("en");
    for (auto& [lang, texts] : table)
        for (const auto& [key, text] : en) texts.emplace(key, text);
}

}  // namespace wdn::ui
