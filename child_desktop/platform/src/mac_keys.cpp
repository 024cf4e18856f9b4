#include "wdn/platform/mac_keys.h"

#include <array>

namespace wdn::platform {

namespace {

constexpr std::array<MacKey, 63> kKeys{{
    {"Enter", 36},     {"Tab", 48},         {"Space", 49},       {"Backspace", 51},  {"Escape", 53},
    {"Delete", 117},   {"Meta", 55},        {"Home", 115},       {"End", 119},       {"PageUp", 116},
    {"PageDown", 121}, {"ArrowLeft", 123},  {"ArrowRight", 124}, {"ArrowDown", 125}, {"ArrowUp", 126},
    {"F1", 122},       {"F2", 120},         {"F3", 99},          {"F4", 118},        {"F5", 96},
    {"F6", 97},        {"F7", 98},          {"F8", 100},         {"F9", 101},        {"F10", 109},
    {"F11", 103},      {"F12", 111},        {"a", 0},            {"s", 1},           {"d", 2},
    {"f", 3},          {"h", 4},            {"g", 5},            {"z", 6},           {"x", 7},
    {"c", 8},          {"v", 9},            {"b", 11},           {"q", 12},          {"w", 13},
    {"e", 14},         {"r", 15},           {"y", 16},           {"t", 17},          {"1", 18},
    {"2", 19},         {"3", 20},           {"4", 21},           {"6", 22},          {"5", 23},
    {"9", 25},         {"7", 26},           {"8", 28},           {"0", 29},          {"o", 31},
    {"u", 32},         {"i", 34},           {"p", 35},           {"l", 37},          {"j", 38},
    {"k", 40},         {"n", 45},           {"m", 46},
}};

}  // namespace

std::span<const MacKey> macKeys()
{
    return kKeys;
}

std::optional<uint16_t> macKeyCode(std::string_view name)
{
    for (const auto& k : kKeys)
        if (k.name == name) return k.code;
    return std::nullopt;
}

std::optional<std::string_view> macKeyName(uint16_t code)
{
    for (const auto& k : kKeys)
        if (k.code == code) return k.name;
    return std::nullopt;
}

}  // namespace wdn::platform
