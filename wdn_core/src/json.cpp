#include "wdn/json.h"

#include "wdn/time.h"

#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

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

namespace {

// Builds ordered_json from parser events. Unlike nlohmann's own builder it refuses nesting
// beyond a limit (the parse stops at the first level too deep) and finds repeated keys
// through a hash index once an object is no longer small, so the whole read stays linear.
class CappedBuilder final : public nlohmann::json_sax<Json> {
public:
    explicit CappedBuilder(int maxDepth) : m_maxDepth(maxDepth) {}

    Json result() && { return std::move(m_root); }

    bool null() override { return put(Json()); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& k) override
    {
        m_frames.back().key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Objects up to this size are searched directly; a bigger one gets its index.
    static constexpr size_t kIndexFrom = 16;

    struct Frame {
        Json value;
        std::string key;                                // of the next member (objects)
        std::unordered_map<std::string, size_t> index;  // key -> position, once built
    };

    bool open(Json container)
    {
        if (static_cast<int>(m_frames.size()) >= m_maxDepth) return false;
        m_frames.push_back(Frame{std::move(container), {}, {}});
        return true;
    }

    bool close()
    {
        Json done = std::move(m_frames.back().value);
        m_frames.pop_back();
        return put(std::move(done));
    }

    bool put(Json v)
    {
        if (m_frames.empty()) {
            m_root = std::move(v);
            return true;
        }
        Frame& f = m_frames.back();
        if (f.value.is_array()) {
            f.value.get_ref<Json::array_t&>().push_back(std::move(v));
            return true;
        }
        // The plain vector under ordered_json's map: appending to it skips the map's own search.
        auto& members = static_cast<Json::object_t::Container&>(f.value.get_ref<Json::object_t&>());
        if (members.size() < kIndexFrom) {
            for (auto& m : members)
                if (m.first == f.key) {
                    m.second = std::move(v);
                    return true;
                }
        } else {
            if (f.index.empty())
                for (size_t i = 0; i < members.size(); ++i) f.index.emplace(members[i].first, i);
            auto [it, added] = f.index.emplace(f.key, members.size());
            if (!added) {
                members[it->second].second = std::move(v);
                return true;
            }
        }
        members.emplace_back(std::move(f.key), std::move(v));
        return true;
    }

    int m_maxDepth;
    std::vector<Frame> m_frames;
    Json m_root;
};

}  // namespace

std::optional<Json> parse(std::string_view text, int maxDepth)
{
    CappedBuilder builder(maxDepth);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    return std::move(builder).result();
}

std::optional<Json> parseObject(std::string_view text, int maxDepth)
{
    auto out = parse(text, maxDepth);
    if (!out || !out->is_object()) return std::nullopt;
    return out;
}

void appendNew(Json& object, std::string key, Json value)
{
    if (object.is_null()) object = Json::object();
    static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>()).emplace_back(std::move(key), std::move(value));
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
    return v ? numbersIn(*v, key) : std::vector<int64_t>{};
}

std::vector<int64_t> numbersIn(const Json& value, std::string_view what)
{
    if (value.is_null()) return {};
    if (!value.is_array()) typeError(what, "a list");
    std::vector<int64_t> out;
    out.reserve(value.size());
    for (const auto& e : value) {
        auto n = numberAsInt(e);
        if (!n) typeError(what, "a list of numbers");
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
