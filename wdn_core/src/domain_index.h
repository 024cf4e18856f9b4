#pragma once
// Matching many hosts against many domain patterns without comparing every pair: a host
// lies under a pattern exactly when the pattern is the host itself or one of its dotted
// tails, so each host costs one hash lookup per label.

#include "wdn/web_sites.h"

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wdn::detail {

// True when normalizeDomain(s) == s, so s can be used without a copy.
inline bool isNormalDomain(std::string_view s)
{
    if (s.empty()) return true;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || (c >= 'A' && c <= 'Z') || c == '/' || c == '?' || c == ':')
            return false;
    }
    return !s.starts_with("www.") && s.back() != '.';
}

// normalizeDomain(s), as a view of s itself when it is already normal, else of buf.
inline std::string_view normalView(std::string_view s, std::string& buf)
{
    if (isNormalDomain(s)) return s;
    buf = normalizeDomain(s);
    return buf;
}

// Calls f on the host and on each of its dotted tails, longest first; stops when f says true.
template <typename F>
bool anyTail(std::string_view host, F f)
{
    if (host.empty()) return false;
    if (f(host)) return true;
    for (size_t i = 0; i + 1 < host.size(); ++i)
        if (host[i] == '.' && f(host.substr(i + 1))) return true;
    return false;
}

// Normalised, non-empty patterns, each with the value it was first added with.
template <typename V>
class DomainIndex {
public:
    // Adds normalizeDomain(s) unless empty; the index keeps its own copy.
    void add(std::string s, V value)
    {
        if (!isNormalDomain(s)) s = normalizeDomain(s);
        if (s.empty()) return;
        m_owned.push_back(std::move(s));
        m_map.emplace(m_owned.back(), value);
    }
    // Adds normalizeDomain(raw) unless empty; raw must outlive the index.
    void addView(std::string_view raw, V value)
    {
        if (!isNormalDomain(raw)) return add(std::string(raw), value);
        if (!raw.empty()) m_map.emplace(raw, value);
    }
    bool empty() const { return m_map.empty(); }

    // The pattern value for a normalised host lying under a pattern; when several patterns
    // cover it, the longest one. nullptr when none does.
    const V* findNormal(std::string_view host) const
    {
        const V* out = nullptr;
        anyTail(host, [&](std::string_view tail) {
            auto it = m_map.find(tail);
            if (it == m_map.end()) return false;
            out = &it->second;
            return true;
        });
        return out;
    }
    // domainMatches(host, p) for some pattern p.
    bool covers(std::string_view host) const
    {
        if (m_map.empty()) return false;
        std::string buf;
        return findNormal(normalView(host, buf)) != nullptr;
    }

private:
    std::deque<std::string> m_owned;
    std::unordered_map<std::string_view, V> m_map;
};

}  // namespace wdn::detail
