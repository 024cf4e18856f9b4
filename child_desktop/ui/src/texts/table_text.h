#pragma once
// Lookup over one of the UI's own text tables: the language's text, else the English one, else
// the key; then the placeholders filled in.

#include "wdn/i18n.h"

#include <string>
#include <string_view>

namespace wdn::ui {

std::string tableText(const TextTableData& table, std::string_view lang, std::string_view key,
                      const TextParams& params = {});

// Keys that no screen shows stay in a table in English only; every other language of the table
// takes the English text for them.
void fillFromEnglish(TextTableData& table);

}  // namespace wdn::ui
