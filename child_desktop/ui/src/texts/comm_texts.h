#pragma once
// The texts of the parent-communication screens and banners: `tk` for camera, file browsing,
// talk and one-to-one chat, `gt` for the family group chat and group calls. Each reads the
// current language at every call: its text, else the English one, else the key; then the
// placeholders filled in.

#include "wdn/i18n.h"

#include <QString>

#include <string>
#include <string_view>

namespace wdn::ui {

std::string tk(std::string_view key, const TextParams& params = {});
inline QString qtk(std::string_view key, const TextParams& params = {})
{
    return QString::fromStdString(tk(key, params));
}

std::string gt(std::string_view key, const TextParams& params = {});
inline QString qgt(std::string_view key, const TextParams& params = {})
{
    return QString::fromStdString(gt(key, params));
}

// The tables themselves: language -> key -> text (for checks of the tables).
const TextTableData& talkTexts();
const TextTableData& groupTexts();
// The lookups over a given language.
std::string talkText(std::string_view lang, std::string_view key, const TextParams& params = {});
std::string groupText(std::string_view lang, std::string_view key, const TextParams& params = {});

}  // namespace wdn::ui
