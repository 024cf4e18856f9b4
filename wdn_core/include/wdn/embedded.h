#pragma once
// Data files compiled into the library (the generated sources define the functions).

#include <span>
#include <string_view>

namespace wdn::embedded {

struct EmbeddedFile {
    std::string_view path;  // below the set's folder, with "/" separators
    std::string_view data;  // the file's bytes
};

// The text tables: "engine/<lang>.json", "desktop/<lang>.json", "installer.json", "mobile.json".
std::span<const EmbeddedFile> textFiles();
// The root certificates of pinned connections: "pinned_roots.pem".
std::span<const EmbeddedFile> pinnedRoots();

}  // namespace wdn::embedded
