#include "wdn/json.h"

#include "wdn/time.h"

#include <cmath>
#include <limits>

namespace wdn::json {

int64_t truncToInt64(double value)
{
    if (std::isnan(value)) return 0;
    const double t = std::trunc(value);
    // 2^63 is exactly representable; anything at or above it saturates.
    if (t >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (t < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(t);
}

int truncToInt(double value)
{
    const int64_t v = truncToInt64(value);
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

std::optional<int64_t> numberAsInt(const Json& value)
{
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return std::numeric_limits<int64_t>::max();
            return static_cast<int64_t>(u);
        }
        return value.get<int64_t>();
    }
    if (value.is_number_float()) return truncToInt64(value.get<double>());
    return std::nullopt;
}

std::optional<Json> parse(std::string_view text)
{
    Json out = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (out.is_discarded()) return std::nullopt;
    return out;
}

std::optional<Json> parseObject(std::string_view text)
{
    auto out = parse(text);
    if (!out || !out->is_object()) return std::nullopt;
    return out;
}

std::string dump(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool isMissing(const Json& obj, std::string_view key)
{
    if (!obj.is_object()) return true;
    auto it = obj.find(std::string(key));
    return it == obj.end() || it->is_null();
}

static const Json* field(const Json& obj, std::string_view key)
{
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(std::string(key));
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

[[noreturn]] static void typeError(std::string_view key, const char* want)
{
    throw ReadError("\"" + std::string(key) + "\" is not " + want);
}

std::string textForm(const Json& value)
{
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "null";
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    return dump(value);
}

int64_t readInt(const Json& obj, std::string_view key, int64_t def)
{
    const Json* v = field(obj, key);
    if (!v) return def;
    auto n = numberAsInt(*v);
    if (!n) typeError(key, "a number");
    return *n;
}

bool readFlag(const Json& obj, std::string_view key, bool def)
{
    const Json* v = field(obj, key);
    if (!v) return def;
    if (!v->is_boolean()) typeError(key, "true or false");
    return v->get<bool>();
}

std::string readText(const Json& obj, std::string_view key, const std::string& def)
{
    const Json* v = field(obj, key);
    if (!v) return def;
    if (!v->is_string()) typeError(key, "a text");
    return v->get<std::string>();
}

std::optional<std::string> readOptText(const Json& obj, std::string_view key)
{
    if (!field(obj, key)) return std::nullopt;
    return readText(obj, key);
}

std::optional<int64_t> readOptInt(const Json& obj, std::string_view key)
{
    if (!field(obj, key)) return std::nullopt;
    return readInt(obj, key, 0);
}

std::optional<QDateTime> readTimestamp(const Json& obj, std::string_view key)
{
    const Json* v = field(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) typeError(key, "a text");
    return parseIso(v->get<std::string>());
}

std::vector<Json> readObjects(const Json& obj, std::string_view key)
{
    const Json* v = field(obj, key);
    if (!v) return {};
    if (!v->is_array()) typeError(key, "a list");
    std::vector<Json> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        if (!e.is_object()) typeError(key, "a list of objects");
        out.push_back(e);
    }
    return out;
}

std::vector<int64_t> readNumbers(const Json& obj, std::string_view key)
{
    const Json* v = field(obj, key);
    if (!v) return {};
    if (!v->is_array()) typeError(key, "a list");
    std::vector<int64_t> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        auto n = numberAsInt(e);
        if (!n) typeError(key, "a list of numbers");
        out.push_back(*n);
    }
    return out;
}

std::vector<std::string> readStringsStrict(const Json& obj, std::string_view key)
{
    const Json* v = field(obj, key);
    if (v && !v->is_array()) typeError(key, "a list");
    return readStrings(obj, key);
}

std::vector<std::string> readNonEmptyTexts(const Json& obj, std::string_view key)
{
    const Json* v = field(obj, key);
    if (!v) return {};
    if (!v->is_array()) typeError(key, "a list");
    std::vector<std::string> out;
    for (const auto& e : *v)
        if (e.is_string() && !e.get_ref<const std::string&>().empty()) out.push_back(e.get<std::string>());
    return out;
}

std::vector<std::string> readStrings(const Json& obj, std::string_view key)
{
    const Json* v = field(obj, key);
    if (!v || !v->is_array()) return {};
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& e : *v) out.push_back(textForm(e));
    return out;
}

std::vector<std::pair<std::string, int64_t>> readIntMap(const Json& obj, std::string_view key)
{
    const Json* v = field(obj, key);
    if (!v || !v->is_object()) return {};
    std::vector<std::pair<std::string, int64_t>> out;
    for (auto it = v->begin(); it != v->end(); ++it) {
        auto n = numberAsInt(it.value());
        if (!n) typeError(key, "a map of numbers");
        out.emplace_back(it.key(), *n);
    }
    return out;
}

std::optional<Json> readMap(const Json& obj, std::string_view key)
{
    const Json* v = field(obj, key);
    if (!v || !v->is_object()) return std::nullopt;
    return *v;
}

}  // namespace wdn::json
