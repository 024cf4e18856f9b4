// Placeholder until the catalog lands: lookups answer the key itself.
#include "wdn/i18n.h"

namespace wdn {

std::string ct(std::string_view key, const TextParams&) { return std::string(key); }
void setCoreLanguage(std::string_view) {}
std::string coreLanguage() { return "en"; }
std::string resolveChildLanguage(std::string_view, std::string_view, std::string_view) { return "vi"; }
const std::vector<std::string>& coreLanguages()
{
    static const std::vector<std::string> langs{"vi", "en", "zh", "ja", "ko", "th", "id",
                                                "es", "fr", "de", "pt", "ru", "ar"};
    return langs;
}
std::string formatMinutes(int64_t minutes) { return std::to_string(minutes) + " min"; }
std::string pauseChoiceLabel(int64_t choice) { return formatMinutes(choice); }

}  // namespace wdn
