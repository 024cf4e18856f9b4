#include "wdn/remote_files.h"

#include <algorithm>

namespace wdn {

namespace {

std::string utf8(const QString& s)
{
    return s.toStdString();
}

}  // namespace

Json FsEntry::toJson() const
{
    Json out{{"n", utf8(name)}, {"p", utf8(path)}};
    if (isDir)
        out["d"] = true;
    else
        out["s"] = size;
    // QDateTime has millisecond precision, so its epoch milliseconds are already rounded down.
    if (modified && modified->isValid()) out["m"] = modified->toMSecsSinceEpoch();
    return out;
}

Json FsListing::toJson(int64_t req) const
{
    Json list = Json::array();
    for (const auto& e : entries) list.push_back(e.toJson());
    Json out{{"t", "ls"}, {"req", req}, {"path", utf8(path)}};
    out["parent"] = parent ? Json(utf8(*parent)) : Json(nullptr);
    out["entries"] = std::move(list);
    if (more) out["more"] = true;
    if (error) out["error"] = utf8(*error);
    return out;
}

Json FsListing::toJson(int64_t req, size_t maxBytes) const
{
    Json whole = toJson(req);
    if (json::dump(whole).size() <= maxBytes) return whole;
    // The form without entries, marked cut; then as many entries as fit, each with its comma.
    FsListing cut = *this;
    cut.entries.clear();
    cut.more = true;
    Json out = cut.toJson(req);
    size_t size = json::dump(out).size();
    Json& list = out["entries"];
    for (const auto& e : entries) {
        Json item = e.toJson();
        const size_t itemBytes = json::dump(item).size() + (list.empty() ? 0 : 1);
        if (size + itemBytes > maxBytes) break;
        size += itemBytes;
        list.push_back(std::move(item));
    }
    return out;
}

std::vector<FsEntry> sortEntries(const std::vector<FsEntry>& entries)
{
    struct Keyed {
        QString lower;
        const FsEntry* entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (const auto& e : entries) keyed.push_back({e.name.toLower(), &e});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.entry->isDir != b.entry->isDir) return a.entry->isDir;
        // QString's operator< compares UTF-16 code units.
        return a.lower < b.lower;
    });
    std::vector<FsEntry> out;
    out.reserve(entries.size());
    for (const auto& k : keyed) out.push_back(*k.entry);
    return out;
}

}  // namespace wdn
