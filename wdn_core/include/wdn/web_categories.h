#pragma once
// The built-in web categories and the rules that turn a policy's web filter into the domains
// to block, or into the only domains to allow.

#include "wdn/ordered.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wdn {

struct Policy;
struct WebFilter;

// A built-in category. The label is the stored Vietnamese one; shown texts come from the
// text catalog as "cat." + id.
struct WebCategory {
    std::string id;
    std::string label;
    std::vector<std::string> domains;  // already normalised
};

// The six categories, in the order in which their domains are blocked.
const std::vector<WebCategory>& webCategories();
// Public DNS-over-HTTPS resolvers: blocked whenever the web filter is on, so browsers
// cannot resolve around the filter.
const std::vector<std::string>& encryptedDnsResolvers();
// The service's own base domain: never blocked, always allowed.
const std::vector<std::string>& ownServiceDomains();

// The category ids that the filter's level blocks (for custom: its own list, as it is).
OrderedSet<std::string> categoriesForLevel(const WebFilter& filter);

// The domains to block: the normalised extra domains, then (filter on) the categories, the
// block list, the resolvers and the sites of apps whose first site is block-listed; minus
// empty, allow-listed and own domains.
OrderedSet<std::string> blockedDomainsFor(const Policy& policy, const std::vector<std::string>& extra);

// The only domains to allow, ascending; nullopt unless the filter is on in allow-only mode.
std::optional<std::vector<std::string>> allowOnlyDomainsFor(const Policy& policy);

}  // namespace wdn
