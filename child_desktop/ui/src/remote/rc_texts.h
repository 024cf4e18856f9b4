#pragma once
// The texts of remote control and their lookup: the current language's text, else the English
// one, else the key; then the placeholders filled in.

#include "wdn/i18n.h"

#include <QString>

#include <string>
#include <string_view>

namespace wdn::ui {

std::string rk(std::string_view key, const TextParams& params = {});
inline QString qrk(std::string_view key, const TextParams& params = {})
{
    return QString::fromStdString(rk(key, params));
}

// The table itself: language -> key -> text (for checks of the table).
const TextTableData& remoteTexts();
// The lookup over a given language.
std::string remoteText(std::string_view lang, std::string_view key, const TextParams& params = {});

}  // namespace wdn::ui
