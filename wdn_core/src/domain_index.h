#pragma once
// Matching many hosts against many domain patterns without comparing every pair: a host
// lies under a pattern exactly when the pattern is the host itself or one of its dotted
// tails, so each host costs at most one hash lookup per label, and only for tails whose
// length some pattern has.

#include "wdn/ordered.h"
#include "wdn/web_sites.h"

#include <bitset>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wdn {
struct Policy;
}

namespace wdn::detail {

// Bytes that normalizeDomain never changes or cuts at: printable ASCII other than upper case,
// "/", "?" and ":".
struct NormalBytes {
    bool ok[256] = {};
    constexpr NormalBytes()
    {
        for (int c = 0x21; c < 0x7f; ++c) ok[c] = !(c >= 'A' && c <= 'Z') && c != '/' && c != '?' && c != ':';
    }
};
inline constexpr NormalBytes kNormalBytes;

// True when normalizeDomain(s) == s, so s can be used without a copy.
inline bool isNormalDomain(std::string_view s)
{
    if (s.empty()) return true;
    unsigned char bad = 0;
    for (char c : s) bad |= !kNormalBytes.ok[static_cast<unsigned char>(c)];
    return !bad && !s.starts_with("www.") && s.back() != '.';
}

// A quick hash for short host names (the indexes below are rebuilt on every evaluation).
inline size_t hostHash(std::string_view s)
{
    uint64_t h = 0x9e3779b97f4a7c15ull ^ s.size();
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    std::memcpy(&w, s.data() + i, s.size() - i);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    return static_cast<size_t>(h);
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
    // Adds normalizeDomain(s) unless empty; the index keeps its own copy when needed.
    // Answers the value now stored for the pattern (the first one given), nullptr when empty.
    V* add(std::string s, V value)
    {
        if (!isNormalDomain(s)) s = normalizeDomain(s);
        if (s.empty()) return nullptr;
        m_owned.push_back(std::move(s));
        return addStored(m_owned.back(), value);
    }
    // Adds normalizeDomain(raw) unless empty; raw must outlive the index.
    V* addView(std::string_view raw, V value)
    {
        if (!isNormalDomain(raw)) return add(std::string(raw), value);
        return raw.empty() ? nullptr : addStored(raw, value);
    }
    bool empty() const { return m_entries.empty(); }
    size_t size() const { return m_entries.size(); }
    void reserve(size_t n)
    {
        m_entries.reserve(n);
        size_t cap = 16;
        while (cap < n * 2) cap *= 2;
        if (cap > m_slots.size()) {
            m_slots.assign(cap, 0);
            for (size_t i = 0; i < m_entries.size(); ++i) place(i);
        }
    }

    // The value of exactly this normalised pattern.
    const V* findExact(std::string_view pattern) const
    {
        if (!lengthUsed(pattern.size())) return nullptr;
        const size_t i = indexOf(pattern, hostHash(pattern));
        return i == kNone ? nullptr : &m_entries[i].value;
    }
    // Calls f(value) for every pattern a normalised host lies under, longest first.
    template <typename F>
    void forEachCovering(std::string_view host, F f) const
    {
        if (m_entries.empty()) return;
        anyTail(host, [&](std::string_view tail) {
            if (const V* v = findExact(tail)) f(*v);
            return false;
        });
    }
    // domainMatches(host, p) for some pattern p, host taken raw.
    bool covers(std::string_view host) const
    {
        if (m_entries.empty()) return false;
        std::string buf;
        return anyTail(normalView(host, buf), [&](std::string_view tail) { return findExact(tail) != nullptr; });
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    static constexpr size_t kShortLengths = 128;
    struct Entry {
        std::string_view key;
        size_t hash;
        V value;
    };

    bool lengthUsed(size_t n) const { return n < kShortLengths ? m_lengths.test(n) : m_hasLong; }
    V* addStored(std::string_view key, V value)
    {
        const size_t h = hostHash(key);
        if (const size_t i = indexOf(key, h); i != kNone) return &m_entries[i].value;
        m_entries.push_back({key, h, value});
        if (key.size() < kShortLengths) m_lengths.set(key.size());
        else m_hasLong = true;
        if (m_entries.size() * 2 > m_slots.size()) {
            size_t cap = 16;
            while (cap < m_entries.size() * 2) cap *= 2;
            m_slots.assign(cap, 0);
            for (size_t i = 0; i < m_entries.size(); ++i) place(i);
        } else {
            place(m_entries.size() - 1);
        }
        return &m_entries.back().value;
    }
    size_t indexOf(std::string_view key, size_t h) const
    {
        if (m_slots.empty()) return kNone;
        const size_t mask = m_slots.size() - 1;
        for (size_t s = h & mask;; s = (s + 1) & mask) {
            const size_t e = m_slots[s];
            if (e == 0) return kNone;
            if (m_entries[e - 1].hash == h && m_entries[e - 1].key == key) return e - 1;
        }
    }
    void place(size_t i)
    {
        const size_t mask = m_slots.size() - 1;
        size_t s = m_entries[i].hash & mask;
        while (m_slots[s] != 0) s = (s + 1) & mask;
        m_slots[s] = i + 1;
    }

    std::deque<std::string> m_owned;
    std::vector<Entry> m_entries;
    std::vector<size_t> m_slots;
    std::bitset<kShortLengths> m_lengths;
    bool m_hasLong = false;
};

// The web filter's block list, normalised, and as patterns. A pattern's value says whether
// an entry that is not a timed site gave it (only those turn into app blocks).
struct BlockList {
    std::deque<std::string> changed;  // entries that normalising changed
    std::vector<std::string_view> normalised;
    DomainIndex<bool> patterns;
};

// blockedDomainsFor with the extra domains given as views (the engine's are the blocked
// apps' own domain lists), the block list when the caller has built it already, and more
// domains to let through as the allow list does.
OrderedSet<std::string> blockedDomains(const Policy& policy, const std::vector<std::string_view>& extra,
                                       const BlockList* blockList = nullptr,
                                       const std::vector<std::string_view>& alsoAllowed = {});

}  // namespace wdn::detail
