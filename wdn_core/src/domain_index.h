#pragma once
// Matching many hosts against many domain patterns without comparing every pair: a host
// lies under a pattern exactly when the pattern is the host itself or one of its dotted
// tails, so each host costs at most one hash lookup per label, and only for tails whose
// length some pattern has.

#include "wdn/ordered.h"
#include "wdn/web_sites.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    if (s.starts_with("www.") || s.back() == '.') return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return kNormalBytes.ok[static_cast<unsigned char>(c)]; });
}

// normalizeDomain(s) when it is a part of s itself (normalising only cuts s, as for
// "https://www.example.com/page"); nullopt when it needs a text of its own.
std::optional<std::string_view> normalPart(std::string_view s);

// normalizeDomain(s), as a view of s itself where possible, else of buf.
inline std::string_view normalView(std::string_view s, std::string& buf)
{
    if (const auto part = normalPart(s)) return *part;
    buf = normalizeDomain(s);
    return buf;
}

// Normal forms that live as long as both the texts they come from and this object: views of
// the texts where possible, else copies kept here.
class NormalForms {
public:
    std::string_view operator()(std::string_view s)
    {
        if (const auto part = normalPart(s)) return *part;
        return m_kept.emplace_back(normalizeDomain(s));
    }

private:
    std::deque<std::string> m_kept;
};

// A quick hash for short host names.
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

// Calls f on the host and on each of its dotted tails, longest first; stops when f says true.
template <typename F>
bool anyTail(std::string_view host, F f)
{
    if (host.empty()) return false;
    if (f(host)) return true;
    for (size_t dot = host.find('.'); dot != std::string_view::npos && dot + 1 < host.size();
         dot = host.find('.', dot + 1))
        if (f(host.substr(dot + 1))) return true;
    return false;
}

// Values by text, each key keeping the value it was first added with. Keys are views: their
// texts must outlive the map.
template <typename V>
class ViewMap {
public:
    // The value now stored for key: value when the key is new, else the first one given.
    V& add(std::string_view key, V value)
    {
        const size_t h = hostHash(key);
        if (const size_t i = indexOf(key, h); i != kNone) return m_entries[i].value;
        m_entries.push_back({key, h, std::move(value)});
        if (m_entries.size() * 2 > m_slots.size()) rebuild(m_entries.size());
        else place(m_entries.size() - 1);
        return m_entries.back().value;
    }
    const V* find(std::string_view key) const
    {
        const size_t i = indexOf(key, hostHash(key));
        return i == kNone ? nullptr : &m_entries[i].value;
    }
    bool empty() const { return m_entries.empty(); }
    size_t size() const { return m_entries.size(); }
    void reserve(size_t n)
    {
        m_entries.reserve(n);
        if (n * 2 > m_slots.size()) rebuild(n);
    }

private:
    // Open addressing over positions in m_entries (0 = free slot, else position + 1), at most
    // half full.
    static constexpr size_t kNone = static_cast<size_t>(-1);
    struct Entry {
        std::string_view key;
        size_t hash;
        V value;
    };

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
    void rebuild(size_t atLeast)
    {
        size_t cap = 16;
        while (cap < atLeast * 2) cap *= 2;
        m_slots.assign(cap, 0);
        for (size_t i = 0; i < m_entries.size(); ++i) place(i);
    }

    std::vector<Entry> m_entries;
    std::vector<size_t> m_slots;
};

// Normalised, non-empty patterns, each with the value it was first added with.
template <typename V>
class DomainIndex {
public:
    // Adds normalizeDomain(raw) unless empty; raw must outlive the index (copies the index
    // needs are its own). Answers the value now stored for the pattern (the first one given),
    // nullptr when empty.
    V* add(std::string_view raw, V value) { return addNormal(m_forms(raw), std::move(value)); }
    // The same for a text that is normalised already.
    V* addNormal(std::string_view normal, V value)
    {
        if (normal.empty()) return nullptr;
        if (normal.size() < kShortLengths) m_lengths.set(normal.size());
        else m_hasLong = true;
        return &m_map.add(normal, std::move(value));
    }
    bool empty() const { return m_map.empty(); }
    size_t size() const { return m_map.size(); }
    void reserve(size_t n) { m_map.reserve(n); }

    // The value of exactly this normalised pattern.
    const V* findExact(std::string_view pattern) const
    {
        return lengthUsed(pattern.size()) ? m_map.find(pattern) : nullptr;
    }
    // Calls f(value) for every pattern a normalised host lies under, longest first.
    template <typename F>
    void forEachCovering(std::string_view host, F f) const
    {
        if (empty()) return;
        anyTail(host, [&](std::string_view tail) {
            if (const V* v = findExact(tail)) f(*v);
            return false;
        });
    }
    // domainMatches(host, p) for some pattern p, host normalised already.
    bool coversNormal(std::string_view host) const
    {
        return !empty() && anyTail(host, [&](std::string_view tail) { return findExact(tail) != nullptr; });
    }
    // domainMatches(host, p) for some pattern p, host taken raw.
    bool covers(std::string_view host) const
    {
        if (empty()) return false;
        std::string buf;
        return coversNormal(normalView(host, buf));
    }

private:
    static constexpr size_t kShortLengths = 128;

    bool lengthUsed(size_t n) const { return n < kShortLengths ? m_lengths.test(n) : m_hasLong; }

    NormalForms m_forms;
    ViewMap<V> m_map;
    std::bitset<kShortLengths> m_lengths;
    bool m_hasLong = false;
};

}  // namespace wdn::detail
