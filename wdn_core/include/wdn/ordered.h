#pragma once
// Sets and maps that keep the order in which members were first added. The engine's results
// (blocked apps, blocked domains) and the JSON maps depend on that order, so plain std::set or
// std::unordered_map would change what peers see. Lookups go through a hash index.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wdn {

template <typename T, typename Hash = std::hash<T>>
class OrderedSet {
public:
    using const_iterator = typename std::vector<T>::const_iterator;

    OrderedSet() = default;
    OrderedSet(std::initializer_list<T> items)
    {
        for (const auto& v : items) insert(v);
    }
    template <typename It>
    OrderedSet(It first, It last)
    {
        for (; first != last; ++first) insert(*first);
    }

    // Appends v unless present; true when it was added.
    bool insert(const T& v) { return insertImpl(v); }
    bool insert(T&& v) { return insertImpl(std::move(v)); }
    template <typename Range>
    void insertAll(const Range& r)
    {
        for (const auto& v : r) insert(v);
    }
    bool contains(const T& v) const { return indexOf(v, Hash{}(v)) != kNone; }
    bool erase(const T& v)
    {
        const size_t i = indexOf(v, Hash{}(v));
        if (i == kNone) return false;
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
        m_hashes.erase(m_hashes.begin() + static_cast<std::ptrdiff_t>(i));
        rebuildIndex();
        return true;
    }
    void clear()
    {
        m_items.clear();
        m_hashes.clear();
        m_slots.clear();
    }
    void reserve(size_t n)
    {
        m_items.reserve(n);
        m_hashes.reserve(n);
        if (n * 2 > m_slots.size()) rebuildIndex(n);
    }

    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    const std::vector<T>& items() const { return m_items; }
    std::vector<T> sorted() const
    {
        std::vector<T> out = m_items;
        std::sort(out.begin(), out.end());
        return out;
    }

    // Set equality: the same members, in any order.
    friend bool operator==(const OrderedSet& a, const OrderedSet& b)
    {
        if (a.size() != b.size()) return false;
        if (a.m_items == b.m_items) return true;  // the usual case, without a lookup per member
        for (const auto& v : a.m_items)
            if (!b.contains(v)) return false;
        return true;
    }

private:
    // The index is an open-addressing table of positions in m_items (0 = free slot, else
    // position + 1), kept at most half full: one copy of each member, no node per member.
    static constexpr size_t kNone = static_cast<size_t>(-1);

    template <typename U>
    bool insertImpl(U&& v)
    {
        const size_t h = Hash{}(v);
        if (indexOf(v, h) != kNone) return false;
        m_items.push_back(std::forward<U>(v));
        m_hashes.push_back(h);
        if (m_items.size() * 2 > m_slots.size()) rebuildIndex();
        else place(m_items.size() - 1);
        return true;
    }
    size_t indexOf(const T& v, size_t h) const
    {
        if (m_slots.empty()) return kNone;
        const size_t mask = m_slots.size() - 1;
        for (size_t s = h & mask;; s = (s + 1) & mask) {
            const size_t e = m_slots[s];
            if (e == 0) return kNone;
            if (m_hashes[e - 1] == h && m_items[e - 1] == v) return e - 1;
        }
    }
    void place(size_t i)
    {
        const size_t mask = m_slots.size() - 1;
        size_t s = m_hashes[i] & mask;
        while (m_slots[s] != 0) s = (s + 1) & mask;
        m_slots[s] = i + 1;
    }
    // Sizes the index for at least atLeast members and places the present ones.
    void rebuildIndex(size_t atLeast = 0)
    {
        size_t cap = 8;
        while (cap < std::max(atLeast, m_items.size()) * 2) cap *= 2;
        m_slots.assign(cap, 0);
        for (size_t i = 0; i < m_items.size(); ++i) place(i);
    }

    std::vector<T> m_items;
    std::vector<size_t> m_hashes;
    std::vector<size_t> m_slots;
};

template <typename K, typename V, typename Hash = std::hash<K>>
class OrderedMap {
public:
    using value_type = std::pair<K, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> items)
    {
        for (const auto& [k, v] : items) set(k, v);
    }

    // Sets the value of k: a new key goes to the end, an existing one keeps its place.
    void set(const K& k, V v)
    {
        auto it = m_index.find(k);
        if (it != m_index.end()) {
            m_items[it->second].second = std::move(v);
            return;
        }
        m_index.emplace(k, m_items.size());
        m_items.emplace_back(k, std::move(v));
    }
    // The value of k, inserted with its default at the end when missing.
    V& operator[](const K& k)
    {
        auto it = m_index.find(k);
        if (it != m_index.end()) return m_items[it->second].second;
        m_index.emplace(k, m_items.size());
        m_items.emplace_back(k, V{});
        return m_items.back().second;
    }
    const V* find(const K& k) const
    {
        auto it = m_index.find(k);
        return it == m_index.end() ? nullptr : &m_items[it->second].second;
    }
    V valueOr(const K& k, V def) const
    {
        const V* v = find(k);
        return v ? *v : def;
    }
    bool contains(const K& k) const { return m_index.count(k) != 0; }
    bool erase(const K& k)
    {
        auto it = m_index.find(k);
        if (it == m_index.end()) return false;
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(it->second));
        m_index.clear();
        for (size_t i = 0; i < m_items.size(); ++i) m_index.emplace(m_items[i].first, i);
        return true;
    }

    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }

    // Map equality: the same keys with equal values, in any order.
    friend bool operator==(const OrderedMap& a, const OrderedMap& b)
    {
        if (a.size() != b.size()) return false;
        if (a.m_items == b.m_items) return true;  // the usual case, without a lookup per key
        for (const auto& [k, v] : a.m_items) {
            const V* o = b.find(k);
            if (!o || !(*o == v)) return false;
        }
        return true;
    }

private:
    std::vector<value_type> m_items;
    std::unordered_map<K, size_t, Hash> m_index;
};

}  // namespace wdn
