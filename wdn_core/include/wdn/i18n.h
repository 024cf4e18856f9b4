#pragma once
// The text catalog: every text shown to the child, in 13 languages, with one process-wide
// current language. Both programs set the language once at start, before the first lookup.

#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wdn {

// One placeholder value: its ordinary text form (numbers in plain decimal digits).
class TextArg {
public:
    TextArg(std::string_view s) : m_text(s) {}
    TextArg(const char* s) : m_text(s) {}
    TextArg(const std::string& s) : m_text(s) {}
    TextArg(const QString& s) : m_text(s.toStdString()) {}
    TextArg(int v) : m_text(std::to_string(v)) {}
    TextArg(long v) : m_text(std::to_string(v)) {}
    TextArg(long long v) : m_text(std::to_string(v)) {}
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// Placeholder name and value, filled in this order.
using TextParams = std::vector<std::pair<std::string, TextArg>>;

// The text of key in the current language (then English, then Vietnamese engine texts,
// then the key itself), with every "{name}" of params filled in.
std::string ct(std::string_view key, const TextParams& params = {});
inline QString qct(std::string_view key, const TextParams& params = {})
{
    return QString::fromStdString(ct(key, params));
}

// Sets the current language from a language or locale code (pt_BR, zh-Hant, EN); "en" when
// the code names none of the 13 languages.
void setCoreLanguage(std::string_view code);
// The current language code.
std::string coreLanguage();
// The first of parent, installer, platform locale that names one of the languages; else "vi".
std::string resolveChildLanguage(std::string_view platformLocale, std::string_view installer = {},
                                 std::string_view parent = {});
// The 13 language codes, "vi" first.
const std::vector<std::string>& coreLanguages();

// "45 min", "2 h", "2 h 15 min" in the current language.
std::string formatMinutes(int64_t minutes);
// A pause choice of the parents' area: minutes, or -1 for the rest of the day.
std::string pauseChoiceLabel(int64_t choice);

// The catalog's data, for lookups over other tables (tests) and for checks of the tables.
enum class TextTable { Engine, Desktop, Mobile };
// Key -> text of one language of one table.
using TextMap = std::map<std::string, std::string, std::less<>>;
// Language code -> texts; a language without texts in a table has no entry there.
using TextTableData = std::map<std::string, TextMap, std::less<>>;
// The three tables in lookup order: engine, desktop, mobile.
using TextCatalog = std::array<TextTableData, 3>;

// The tables built into the library.
const TextCatalog& builtinTextCatalog();
// ct over any catalog and language: the language's engine, desktop, mobile texts, then
// English's, then the Vietnamese engine texts, then the key; then fills params in order.
std::string lookupText(const TextCatalog& catalog, std::string_view lang, std::string_view key,
                       const TextParams& params = {});
// Fills every "{name}" of params into text, entry after entry on the growing result.
std::string fillPlaceholders(std::string text, const TextParams& params);

}  // namespace wdn
