#include "wdn/web_sites.h"

#include "domain_index.h"

#include <QString>

#include <algorithm>
#include <array>

namespace wdn {
namespace {

bool isAscii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trim and lower-case. Domains are almost always ASCII; anything else goes through Qt so
// that Unicode blanks and letters are handled too.
std::string trimLower(std::string_view s)
{
    if (!isAscii(s)) {
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).trimmed().toLower().toStdString();
    }
    size_t b = 0, e = s.size();
    while (b < e && isAsciiSpace(s[b])) ++b;
    while (e > b && isAsciiSpace(s[e - 1])) --e;
    std::string out(s.substr(b, e - b));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

constexpr std::array<std::string_view, 34> kRegistrySuffixes = {
    "com.vn", "net.vn", "org.vn", "edu.vn", "gov.vn", "info.vn", "biz.vn", "name.vn", "pro.vn",
    "health.vn", "ac.vn", "co.uk", "org.uk", "ac.uk", "com.au", "net.au", "co.jp", "ne.jp",
    "or.jp", "co.kr", "or.kr", "com.cn", "net.cn", "com.sg", "com.my", "co.th", "in.th",
    "com.tw", "com.hk", "co.id", "com.br", "co.in", "com.tr", "com.ph",
};

// The steps after trimming and lower-casing, on a view of the already lower-cased text.
std::string_view bareHost(std::string_view v)
{
    // A leading scheme: letters followed by "://".
    size_t i = 0;
    while (i < v.size() && v[i] >= 'a' && v[i] <= 'z') ++i;
    if (i > 0 && v.substr(i, 3) == "://") v.remove_prefix(i + 3);
    // Path, then query, then port: together, everything from the first of the three.
    v = v.substr(0, v.find_first_of("/?:"));
    if (v.starts_with("www.")) v.remove_prefix(4);
    if (v.ends_with('.')) v.remove_suffix(1);
    return v;
}

// The ASCII steps after the check for a normal text: the part of input that holds the host,
// still in its own case.
std::string_view asciiHostPart(std::string_view input)
{
    const char* b = input.data();
    const char* e = b + input.size();
    while (b < e && isAsciiSpace(*b)) ++b;
    while (e > b && isAsciiSpace(e[-1])) --e;
    const char* p = b;
    while (p < e && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) ++p;
    if (p > b && e - p >= 3 && p[0] == ':' && p[1] == '/' && p[2] == '/') b = p + 3;
    // Path, then query, then port: together, everything from the first of the three.
    const char* stop = b;
    while (stop < e && *stop != '/' && *stop != '?' && *stop != ':') ++stop;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (stop - b >= 4 && lower(b[0]) == 'w' && lower(b[1]) == 'w' && lower(b[2]) == 'w' && b[3] == '.') b += 4;
    if (stop > b && stop[-1] == '.') --stop;
    return std::string_view(b, static_cast<size_t>(stop - b));
}

bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string normalizeDomain(std::string_view input)
{
    if (detail::isNormalDomain(input)) return std::string(input);  // the common case: nothing to do
    if (!isAscii(input)) return std::string(bareHost(trimLower(input)));

    // ASCII: trim, then work on the text as it is; only the letters kept are lower-cased.
    std::string out(asciiHostPart(input));
    for (char& c : out)
        if (isAsciiUpper(c)) c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::string_view> detail::normalPart(std::string_view s)
{
    if (isNormalDomain(s)) return s;
    if (s.starts_with("www.") && isNormalDomain(s.substr(4))) return s.substr(4);
    // ASCII without upper case: normalising only trims and cuts.
    const bool plain = std::all_of(s.begin(), s.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && !isAsciiUpper(c);
    });
    if (!plain) return std::nullopt;
    return asciiHostPart(s);
}

bool hostUnder(std::string_view host, std::string_view pattern)
{
    if (pattern.empty()) return false;
    if (host.size() == pattern.size()) return host == pattern;
    return host.size() > pattern.size() && host[host.size() - pattern.size() - 1] == '.' &&
           host.ends_with(pattern);
}

bool domainMatches(std::string_view host, std::string_view pattern)
{
    std::string patternBuf, hostBuf;
    const std::string_view p = detail::normalView(pattern, patternBuf);
    if (p.empty()) return false;
    return hostUnder(detail::normalView(host, hostBuf), p);
}

std::string siteKey(std::string_view host)
{
    std::string s = trimLower(host);
    if (!s.empty() && s.back() == '.') s.pop_back();
    const size_t last = s.rfind('.');
    if (last == std::string::npos || last == 0) return s;
    const size_t second = s.rfind('.', last - 1);
    if (second == std::string::npos) return s;  // two labels
    const std::string_view lastTwo = std::string_view(s).substr(second + 1);
    if (std::find(kRegistrySuffixes.begin(), kRegistrySuffixes.end(), lastTwo) == kRegistrySuffixes.end())
        return std::string(lastTwo);
    const size_t third = second == 0 ? std::string::npos : s.rfind('.', second - 1);
    return third == std::string::npos ? s : s.substr(third + 1);
}

}  // namespace wdn
