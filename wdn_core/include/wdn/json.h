#pragma once
// JSON everywhere goes through nlohmann's ordered_json: it keeps key order (files and
// messages have fixed key orders) and tells 1 from 1.0.
//
// The readers below apply one set of rules to every record:
//  - "missing" means the key is absent or its value is null: the field's default;
//  - a value of the wrong kind fails the whole read with ReadError;
//  - the tolerant kinds (text lists, minute maps, enumerations, nested maps) never fail
//    on a wrong outer kind.

#include <nlohmann/json.hpp>

#include <QDateTime>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wdn {

using Json = nlohmann::ordered_json;

// Thrown by the strict readers when a value has the wrong kind.
class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace json {

// Truncates toward zero, then saturates to the int64 range; NaN gives 0.
int64_t truncToInt64(double value);
// Same, saturating to the int range.
int truncToInt(double value);
// A JSON number as an integer (truncated, saturated); nullopt for any other kind.
std::optional<int64_t> numberAsInt(const Json& value);

// Deepest nesting of arrays and objects that parse accepts. Copies, comparisons and dumps of
// a Json recurse once per level, so deeper input from outside would end the process on stack
// overflow; it is refused while parsing, before any such value exists. The files and messages
// of this system nest fewer than ten levels.
inline constexpr int kMaxDepth = 64;

// Parses text into JSON; nullopt when it is not valid JSON or nests deeper than maxDepth.
// Time is linear in the text: object keys are checked for repeats through a hash index
// (a repeated key keeps its first place and takes the last value). Never throws.
std::optional<Json> parse(std::string_view text, int maxDepth = kMaxDepth);
// Parses text that must be one JSON object; nullopt otherwise. Never throws.
std::optional<Json> parseObject(std::string_view text, int maxDepth = kMaxDepth);

// Appends key: value to an object whose keys are known to be distinct, without the linear
// search of ordered_json's operator[] (which makes building a big map quadratic).
void appendNew(Json& object, std::string key, Json value);
// Compact JSON text, invalid UTF-8 replaced rather than thrown.
std::string dump(const Json& value);

// True when obj has no such key or its value is null.
bool isMissing(const Json& obj, std::string_view key);

// The text form of any JSON value as the text-list rule gives it:
// texts unchanged, numbers in decimal, true/false, null as "null".
std::string textForm(const Json& value);

// Strict readers (throw ReadError on a wrong kind, default when missing).
int64_t readInt(const Json& obj, std::string_view key, int64_t def);
bool readFlag(const Json& obj, std::string_view key, bool def);
std::string readText(const Json& obj, std::string_view key, const std::string& def = {});
// Text or integer that may be absent: nullopt when missing, ReadError on a wrong kind.
std::optional<std::string> readOptText(const Json& obj, std::string_view key);
std::optional<int64_t> readOptInt(const Json& obj, std::string_view key);
// A string parsed as ISO-8601; unparsable text counts as missing (nullopt).
std::optional<QDateTime> readTimestamp(const Json& obj, std::string_view key);
// An array whose elements are all objects; empty when missing.
std::vector<Json> readObjects(const Json& obj, std::string_view key);
// An array of numbers (truncated); empty when missing.
std::vector<int64_t> readNumbers(const Json& obj, std::string_view key);
// The same for a value at hand (null gives empty); what names it in the error.
std::vector<int64_t> numbersIn(const Json& value, std::string_view what);

// Every element in its text form; empty when missing; ReadError when present but not an array.
std::vector<std::string> readStringsStrict(const Json& obj, std::string_view key);
// The elements that are non-empty texts, others skipped; empty when missing; ReadError when
// present but not an array.
std::vector<std::string> readNonEmptyTexts(const Json& obj, std::string_view key);

// Tolerant readers.
// Every element in its text form; empty when missing or not an array.
std::vector<std::string> readStrings(const Json& obj, std::string_view key);
// Object of numbers (truncated), keys kept in order; empty when missing or not an object;
// a non-number value (null included) fails the whole read.
std::vector<std::pair<std::string, int64_t>> readIntMap(const Json& obj, std::string_view key);
// A nested object, copied; nullopt when missing or not an object.
std::optional<Json> readMap(const Json& obj, std::string_view key);
// Index of the name in names, or def when missing, not a string or not a known name.
template <typename Enum, size_t N>
Enum readEnum(const Json& obj, std::string_view key, const std::string_view (&names)[N], Enum def)
{
    if (!obj.is_object()) return def;
    auto it = obj.find(std::string(key));
    if (it == obj.end() || !it->is_string()) return def;
    const auto& s = it->template get_ref<const std::string&>();
    for (size_t i = 0; i < N; ++i)
        if (names[i] == s) return static_cast<Enum>(i);
    return def;
}

}  // namespace json
}  // namespace wdn
