#pragma once
// Text functions on web domains shared by the engine and the agent: the bare form of a
// domain, subdomain matching, and the registrable part used as the key of a visited site.

#include <string>
#include <string_view>

namespace wdn {

// Trimmed, lower case, without scheme, path, query, port, one leading "www." and one
// trailing dot. May be empty.
std::string normalizeDomain(std::string_view s);

// Both normalised: true when host equals pattern or is a subdomain of it at any depth;
// false for an empty pattern.
bool domainMatches(std::string_view host, std::string_view pattern);

// The registrable part of a host name: the last two labels, or three when the last two
// form a second-level registry suffix such as co.uk.
std::string siteKey(std::string_view host);

// True when host equals pattern or ends with "." + pattern; both taken as they are.
// For callers that normalised once already and match many hosts.
bool hostUnder(std::string_view host, std::string_view pattern);

}  // namespace wdn
