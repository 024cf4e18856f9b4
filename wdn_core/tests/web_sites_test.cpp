#include "wdn/web_sites.h"

#include <gtest/gtest.h>

using namespace wdn;

TEST(WebSites, NormalizeDomain)
{
    struct Case { const char* in; const char* out; } cases[] = {
        {"  HTTPS://WWW.Example.COM:8443/path/x?q=1  ", "example.com"},
        {"example.com.", "example.com"},
        {"example.com..", "example.com."},          // only one trailing dot goes
        {"www.www.a.com", "www.a.com"},             // "www." only once
        {"wwwx.com", "wwwx.com"},
        {" WwW.A.B. ", "a.b"},
        {"a.com?x=1/y", "a.com"},                   // path first, then query, then port
        {"a.com:80", "a.com"},
        {"ftp://b.org/", "b.org"},
        {"1http://c.net", "1http"},                 // not a scheme: cut at ":"
        {"://d.io", ""},                            // no letters before "://": cut at ":"
        {"", ""},
        {"   ", ""},
        {"http://", ""},
        {"www.", ""},
        {"\t\u00a0B\u00dc\u00dfE.DE\u00a0", "b\u00fc\u00dfe.de"},  // Unicode blanks and letters
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeDomain(c.in), c.out) << '"' << c.in << '"';
}

TEST(WebSites, DomainMatches)
{
    struct Case { const char* host; const char* pattern; bool match; } cases[] = {
        {"x.y", "y", true},
        {"a.b.x.y", "x.y", true},
        {"x.y", "x.y", true},
        {"notx.y", "x.y", false},
        {"y", "x.y", false},
        {"x.y", "", false},
        {"", "", false},
        {"x.y", "  www. ", false},                  // normalises to empty
        {"HTTPS://WWW.M.Example.com/a", "example.COM.", true},
        {"example.com", "https://www.example.com/path", true},
        {"example.com.evil.net", "example.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(domainMatches(c.host, c.pattern), c.match) << c.host << " vs " << c.pattern;
}

TEST(WebSites, SiteKey)
{
    struct Case { const char* in; const char* out; } cases[] = {
        {"a.b.c", "b.c"},
        {"a.b.co.uk", "b.co.uk"},
        {"x.y.shop.com.vn", "shop.com.vn"},
        {"co.uk", "co.uk"},
        {"b.co.uk", "b.co.uk"},
        {"localhost", "localhost"},
        {"  M.YouTube.COM. ", "youtube.com"},
        {"www.example.com", "example.com"},
        {"deep.sub.health.vn", "sub.health.vn"},
        {"a.uk", "a.uk"},
        {"a.b.uk", "b.uk"},                         // not a listed suffix
        {"", ""},
        {".", ""},
        {"a..b", ".b"},                             // empty labels count as labels
        {".co.uk", ".co.uk"},
    };
    for (const auto& c : cases) EXPECT_EQ(siteKey(c.in), c.out) << '"' << c.in << '"';
}
