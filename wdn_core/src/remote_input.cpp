#include "wdn/remote_input.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cmath>

namespace wdn {

namespace {

struct ModifierName {
    std::string_view name;
    ModifierSet::Modifier bit;
};
// Kept in ascending name order, which is the order they are written in.
constexpr std::array<ModifierName, 4> kModifierNames{{
    {"alt", ModifierSet::Alt},
    {"ctrl", ModifierSet::Ctrl},
    {"meta", ModifierSet::Meta},
    {"shift", ModifierSet::Shift},
}};

constexpr std::array<std::string_view, 34> kNamedKeys{
    "Enter", "Backspace", "Tab", "Escape", "Delete", "Space", "Meta", "Home", "End",
    "PageUp", "PageDown", "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    // Keys of a phone-like device; accepted so one sender serves every kind of child device.
    "Back", "AppHome", "Recents", "Notifications", "Wake", "Unlock", "LockScreen",
};

const Json* member(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// A screen fraction: a finite number, clamped to 0..1.
std::optional<double> fraction(const Json& obj, const char* key)
{
    const Json* v = member(obj, key);
    if (!v || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return std::clamp(d, 0.0, 1.0);
}

std::optional<double> wheelSteps(const Json& obj, const char* key)
{
    const Json* v = member(obj, key);
    if (!v || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    if (std::isnan(d)) return std::nullopt;
    return std::clamp(d, -RemoteInput::kMaxWheelSteps, RemoteInput::kMaxWheelSteps);
}

// Four decimals, half away from zero, which is what std::round does.
double round4(double v)
{
    return std::round(v * 10000.0) / 10000.0;
}

void putMods(Json& out, const ModifierSet& mods)
{
    if (mods.empty()) return;
    Json list = Json::array();
    for (const auto& n : mods.names()) list.push_back(n);
    out["mods"] = std::move(list);
}

qsizetype utf16Length(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).size();
}

}  // namespace

ModifierSet ModifierSet::of(std::initializer_list<Modifier> mods)
{
    ModifierSet s;
    for (auto m : mods) s.m_bits |= m;
    return s;
}

ModifierSet ModifierSet::fromJson(const Json& value)
{
    ModifierSet s;
    if (!value.is_array()) return s;
    for (const auto& e : value) {
        if (!e.is_string()) continue;
        const auto& name = e.get_ref<const std::string&>();
        for (const auto& m : kModifierNames)
            if (m.name == name) s.m_bits |= m.bit;
    }
    return s;
}

std::vector<std::string> ModifierSet::names() const
{
    std::vector<std::string> out;
    for (const auto& m : kModifierNames)
        if (has(m.bit)) out.emplace_back(m.name);
    return out;
}

Json PointerMove::toJson() const
{
    return Json{{"t", "m"}, {"x", round4(x)}, {"y", round4(y)}};
}

Json PointerButton::toJson() const
{
    Json out{{"t", "b"}, {"b", button}, {"down", down}, {"x", round4(x)}, {"y", round4(y)}};
    putMods(out, mods);
    return out;
}

Json Wheel::toJson() const
{
    return Json{{"t", "w"}, {"dx", dx}, {"dy", dy}};
}

Json TypeText::toJson() const
{
    return Json{{"t", "txt"}, {"s", text}};
}

Json KeyPress::toJson() const
{
    Json out{{"t", "k"}, {"k", key}};
    putMods(out, mods);
    return out;
}

Json RemoteInput::toJson() const
{
    return std::visit([](const auto& ev) { return ev.toJson(); },
                      static_cast<const variant&>(*this));
}

std::optional<RemoteInput> RemoteInput::fromJson(const Json& message)
{
    if (!message.is_object()) return std::nullopt;
    const Json* kind = member(message, "t");
    if (!kind || !kind->is_string()) return std::nullopt;
    const auto& t = kind->get_ref<const std::string&>();

    if (t == "m") {
        auto x = fraction(message, "x");
        auto y = fraction(message, "y");
        if (!x || !y) return std::nullopt;
        return PointerMove{*x, *y};
    }
    if (t == "b") {
        auto x = fraction(message, "x");
        auto y = fraction(message, "y");
        const Json* b = member(message, "b");
        // 1.0 is not a button number: only a JSON integer counts.
        if (!x || !y || !b || !b->is_number_integer()) return std::nullopt;
        const auto n = json::numberAsInt(*b);
        if (!n || *n < 0 || *n > 2) return std::nullopt;
        const Json* down = member(message, "down");
        PointerButton ev;
        ev.button = static_cast<int>(*n);
        ev.down = down && down->is_boolean() && down->get<bool>();
        ev.x = *x;
        ev.y = *y;
        if (const Json* m = member(message, "mods")) ev.mods = ModifierSet::fromJson(*m);
        return ev;
    }
    if (t == "w") {
        auto dx = wheelSteps(message, "dx");
        auto dy = wheelSteps(message, "dy");
        if (!dx || !dy) return std::nullopt;
        return Wheel{*dx, *dy};
    }
    if (t == "txt") {
        const Json* s = member(message, "s");
        if (!s || !s->is_string()) return std::nullopt;
        const auto& text = s->get_ref<const std::string&>();
        const auto units = utf16Length(text);
        if (units < 1 || units > kMaxTextUnits) return std::nullopt;
        return TypeText{text};
    }
    if (t == "k") {
        const Json* k = member(message, "k");
        if (!k || !k->is_string() || !isRemoteKey(k->get_ref<const std::string&>())) return std::nullopt;
        KeyPress ev;
        ev.key = k->get<std::string>();
        if (const Json* m = member(message, "mods")) ev.mods = ModifierSet::fromJson(*m);
        return ev;
    }
    return std::nullopt;
}

bool isRemoteKey(std::string_view name)
{
    if (name.size() == 1) {
        const char c = name[0];
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    }
    return std::find(kNamedKeys.begin(), kNamedKeys.end(), name) != kNamedKeys.end();
}

}  // namespace wdn
