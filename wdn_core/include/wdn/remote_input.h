#pragma once
// Input events of a remote-control session: one JSON text message per event on the session's
// input channel. The child's side only reads them (fromJson); toJson gives the sender's form.
// Everything here is untrusted peer input: a message that is not exactly one valid event
// yields nothing, and values are clamped to the ranges the injector can act on.

#include "wdn/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wdn {

// A set of the modifier names "ctrl", "shift", "alt" and "meta", each at most once.
class ModifierSet {
public:
    enum Modifier : uint8_t { Ctrl = 1, Shift = 2, Alt = 4, Meta = 8 };

    ModifierSet() = default;
    static ModifierSet of(std::initializer_list<Modifier> mods);
    // The set of modifier names in a JSON value: the text elements of a list that name a
    // modifier (repeats collapse); everything else, and any value that is not a list, adds nothing.
    static ModifierSet fromJson(const Json& value);

    bool has(Modifier m) const { return (m_bits & m) != 0; }
    bool empty() const { return m_bits == 0; }
    // The names in ascending code-unit order: "alt", "ctrl", "meta", "shift".
    std::vector<std::string> names() const;
    bool operator==(const ModifierSet&) const = default;

private:
    uint8_t m_bits = 0;
};

struct PointerMove {
    double x = 0;  // fractions of the shared screen's width and height, 0..1
    double y = 0;
    Json toJson() const;
    bool operator==(const PointerMove&) const = default;
};

struct PointerButton {
    int button = 0;  // 0 left, 1 right, 2 middle
    bool down = false;
    double x = 0;
    double y = 0;
    ModifierSet mods;
    Json toJson() const;
    bool operator==(const PointerButton&) const = default;
};

struct Wheel {
    double dx = 0;  // steps, -20..20
    double dy = 0;
    Json toJson() const;
    bool operator==(const Wheel&) const = default;
};

struct TypeText {
    std::string text;  // UTF-8; 1 to 500 UTF-16 code units
    Json toJson() const;
    bool operator==(const TypeText&) const = default;
};

struct KeyPress {
    std::string key;  // a name accepted by isRemoteKey
    ModifierSet mods;
    Json toJson() const;
    bool operator==(const KeyPress&) const = default;
};

// One input event; visit it, or ask for the kind with std::get_if.
struct RemoteInput : std::variant<PointerMove, PointerButton, Wheel, TypeText, KeyPress> {
    using variant::variant;

    // The event in a decoded message, or nullopt when the message is not a valid event.
    // Never throws, whatever the value.
    static std::optional<RemoteInput> fromJson(const Json& message);
    Json toJson() const;

    static constexpr int kMaxTextUnits = 500;
    static constexpr double kMaxWheelSteps = 20.0;
};

// True for the key names a remote sender may press: the named keys, the device keys and a
// single lower-case ASCII letter or digit. Compared exactly, case included.
bool isRemoteKey(std::string_view name);

}  // namespace wdn
