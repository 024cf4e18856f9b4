#pragma once
// The built-in web categories and the rules that turn a policy's web filter into the domains
// to block, or into the only domains to allow.

#include "wdn/ordered.h"

#include <functional>
#include <optional>
#include <set>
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

// The domains a policy names: its timed sites, its block and allow lists, the sites of every
// known and custom app and of every category. Site limits and app limits are made of what is
// seen of these, so a bounded record of visits always keeps them.
class PolicyDomains {
public:
    PolicyDomains() = default;
    explicit PolicyDomains(const Policy& policy);
    // The longest name the host (normalised here) lies under; empty when none.
    std::string nameOf(std::string_view host) const;
    bool names(std::string_view host) const { return !nameOf(host).empty(); }

private:
    std::set<std::string, std::less<>> m_names;
};

}  // namespace wdn
