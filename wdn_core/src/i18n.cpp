#include "wdn/i18n.h"

#include "wdn/embedded.h"
#include "wdn/json.h"

#include <algorithm>

namespace wdn {

namespace {

// Empty until the program picks a language: no table has it, so lookups answer in English.
std::string g_language;

bool isLanguage(std::string_view code)
{
    const auto& langs = coreLanguages();
    return std::find(langs.begin(), langs.end(), code) != langs.end();
}

// The part of a lower-cased code before its first "_" or "-".
std::string languagePart(const QString& lowered)
{
    const std::string code = lowered.toStdString();
    return code.substr(0, code.find_first_of("_-"));
}

void addTexts(TextMap& into, std::string_view fileData)
{
    const auto obj = json::parseObject(fileData);
    if (!obj) return;
    for (const auto& [key, value] : obj->items()) {
        if (value.is_string()) into.emplace(key, value.get<std::string>());
    }
}

// Files: engine/<lang>.json and desktop/<lang>.json per language; installer.json joins every
// language's desktop texts and mobile.json is the mobile table of every language.
TextCatalog loadCatalog()
{
    TextCatalog catalog;
    auto& engine = catalog[static_cast<size_t>(TextTable::Engine)];
    auto& desktop = catalog[static_cast<size_t>(TextTable::Desktop)];
    auto& mobile = catalog[static_cast<size_t>(TextTable::Mobile)];
    TextMap installer;
    TextMap mobileTexts;
    for (const auto& file : embedded::textFiles()) {
        const std::string_view path = file.path;
        if (path == "installer.json") {
            addTexts(installer, file.data);
        } else if (path == "mobile.json") {
            addTexts(mobileTexts, file.data);
        } else if (path.ends_with(".json")) {
            const auto slash = path.find('/');
            if (slash == std::string_view::npos) continue;
            const std::string_view folder = path.substr(0, slash);
            const std::string_view lang = path.substr(slash + 1, path.size() - slash - 1 - 5);
            if (!isLanguage(lang)) continue;
            if (folder == "engine") addTexts(engine[std::string(lang)], file.data);
            if (folder == "desktop") addTexts(desktop[std::string(lang)], file.data);
        }
    }
    for (auto& [lang, texts] : desktop) texts.insert(installer.begin(), installer.end());
    if (!mobileTexts.empty()) {
        for (const auto& lang : coreLanguages()) mobile[lang] = mobileTexts;
    }
    return catalog;
}

const std::string* find(const TextTableData& table, std::string_view lang, std::string_view key)
{
    const auto texts = table.find(lang);
    if (texts == table.end()) return nullptr;
    const auto text = texts->second.find(key);
    return text == texts->second.end() ? nullptr : &text->second;
}

}  // namespace

const TextCatalog& builtinTextCatalog()
{
    static const TextCatalog catalog = loadCatalog();
    return catalog;
}

std::string fillPlaceholders(std::string text, const TextParams& params)
{
    for (const auto& [name, value] : params) {
        const std::string placeholder = "{" + name + "}";
        const std::string& with = value.text();
        // Scan on after each inserted value: this entry never fills its own value, later ones may.
        for (size_t pos = text.find(placeholder); pos != std::string::npos;
             pos = text.find(placeholder, pos + with.size())) {
            text.replace(pos, placeholder.size(), with);
        }
    }
    return text;
}

std::string lookupText(const TextCatalog& catalog, std::string_view lang, std::string_view key,
                       const TextParams& params)
{
    const std::string* text = nullptr;
    for (const std::string_view in : {lang, std::string_view("en")}) {
        for (const auto& table : catalog) {
            if ((text = find(table, in, key))) break;
        }
        if (text) break;
    }
    if (!text) text = find(catalog[static_cast<size_t>(TextTable::Engine)], "vi", key);
    return fillPlaceholders(text ? *text : std::string(key), params);
}

std::string ct(std::string_view key, const TextParams& params)
{
    return lookupText(builtinTextCatalog(), g_language, key, params);
}

void setCoreLanguage(std::string_view code)
{
    // Lower-cased as given: a code with stray white space names no language.
    const std::string lang = languagePart(QString::fromUtf8(code.data(), qsizetype(code.size())).toLower());
    g_language = isLanguage(lang) ? lang : "en";
}

std::string coreLanguage() { return g_language; }

std::string resolveChildLanguage(std::string_view platformLocale, std::string_view installer,
                                 std::string_view parent)
{
    for (const std::string_view candidate : {parent, installer, platformLocale}) {
        const QString trimmed = QString::fromUtf8(candidate.data(), qsizetype(candidate.size())).trimmed();
        if (trimmed.isEmpty()) continue;
        const std::string lang = languagePart(trimmed.toLower());
        if (isLanguage(lang)) return lang;
    }
    return "vi";
}

const std::vector<std::string>& coreLanguages()
{
    static const std::vector<std::string> langs{"vi", "en", "zh", "ja", "ko", "th", "id",
                                                "es", "fr", "de", "pt", "ru", "ar"};
    return langs;
}

std::string formatMinutes(int64_t minutes)
{
    if (minutes < 60) return ct("min", {{"n", minutes}});
    const int64_t h = minutes / 60;
    const int64_t m = minutes % 60;
    if (m == 0) return ct("hour", {{"h", h}});
    return ct("hourMin", {{"h", h}, {"m", m}});
}

std::string pauseChoiceLabel(int64_t choice)
{
    if (choice == -1) return ct("c.untilTonight");
    return formatMinutes(choice);
}

}  // namespace wdn
