#pragma once
// Small readers of the relay files for the relay tests.

#include "wdn/json.h"

#include <string>
#include <vector>

namespace wdn::agent::test {

inline std::vector<std::string> keysOf(const Json& obj)
{
    std::vector<std::string> keys;
    for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
    return keys;
}

inline std::vector<int64_t> idsOf(const Json& messages)
{
    std::vector<int64_t> ids;
    for (const auto& m : messages) ids.push_back(m.value("id", int64_t(0)));
    return ids;
}

inline std::vector<std::string> textsOf(const Json& messages)
{
    std::vector<std::string> texts;
    for (const auto& m : messages) texts.push_back(m.value("text", ""));
    return texts;
}

}  // namespace wdn::agent::test
