#pragma once
// The system's virtual key codes (positions on the ANSI layout) of the keys a remote sender
// may press by name. One table serves the injector, which turns names into codes, and the
// backends, which turn codes back into their own keys.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace wdn::platform {

struct MacKey {
    std::string_view name;
    uint16_t code;
};

// The 63 named keys.
std::span<const MacKey> macKeys();
// The code of a key name (exact, case included); none for any other name.
std::optional<uint16_t> macKeyCode(std::string_view name);
// The key name of a code; none for a code outside the table.
std::optional<std::string_view> macKeyName(uint16_t code);

}  // namespace wdn::platform
