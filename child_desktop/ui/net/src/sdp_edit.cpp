#include "wdn/net/sdp_edit.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <string_view>
#include <vector>

namespace wdn {

namespace {

std::vector<std::string> split(const std::string& text, std::string_view sep)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + sep.size())
        out.push_back(text.substr(from, at - from));
    out.push_back(text.substr(from));  // a final separator leaves a final empty line
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

}  // namespace

std::string dropVideoCodecs(const std::string& sdp)
{
    static const std::set<std::string> kDropped{"AV1"};
    static const std::regex rtpmap(R"(^a=rtpmap:(\d+) ([^/]+)/)");
    static const std::regex rtx(R"(^a=fmtp:(\d+) apt=(\d+))");
    static const std::regex attribute(R"(^a=(rtpmap|fmtp|rtcp-fb):(\d+)[ ])");

    const std::string_view sep = sdp.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::vector<std::string> lines = split(sdp, sep);

    std::set<std::string> drop;
    std::smatch m;
    for (const auto& line : lines)
        if (std::regex_search(line, m, rtpmap) && kDropped.count(upper(m[2].str()))) drop.insert(m[1].str());
    if (drop.empty()) return sdp;

    for (const auto& line : lines)
        if (std::regex_search(line, m, rtx) && drop.count(m[2].str())) drop.insert(m[1].str());

    std::vector<std::string> kept;
    kept.reserve(lines.size());
    for (const auto& line : lines) {
        if (line.rfind("m=video ", 0) == 0) {
            const std::vector<std::string> fields = split(line, " ");
            std::vector<std::string> left(fields.begin(), fields.begin() + std::min<size_t>(3, fields.size()));
            for (size_t i = 3; i < fields.size(); ++i)
                if (!drop.count(fields[i])) left.push_back(fields[i]);
            // A section that would be left without any payload type keeps its line.
            kept.push_back(left.size() > 3 ? join(left, " ") : line);
        } else if (std::regex_search(line, m, attribute)) {
            if (!drop.count(m[2].str())) kept.push_back(line);
        } else {
            kept.push_back(line);
        }
    }
    return join(kept, sep);
}

std::string withMaxMessageSize(const std::string& sdp, uint64_t bytes)
{
    const std::string_view sep = sdp.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::vector<std::string> lines = split(sdp, sep);
    const std::string line = "a=max-message-size:" + std::to_string(bytes);
    std::vector<std::string> out;
    out.reserve(lines.size() + 1);
    bool inside = false, placed = false;
    auto place = [&] {
        if (inside && !placed) out.push_back(line);
        placed = placed || inside;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const bool finalEmpty = i + 1 == lines.size() && l.empty();
        if (l.rfind("m=", 0) == 0 || finalEmpty) {
            place();
            inside = !placed && l.rfind("m=application ", 0) == 0;
        } else if (inside && l.rfind("a=max-message-size:", 0) == 0) {
            continue;  // replaced by ours
        }
        out.push_back(l);
    }
    place();
    return placed ? join(out, sep) : sdp;
}

std::optional<uint64_t> maxMessageSize(const std::string& sdp)
{
    constexpr uint64_t kDefault = 65'536;
    static const std::string key = "a=max-message-size:";
    for (size_t at = 0; (at = sdp.find(key, at)) != std::string::npos; at += key.size()) {
        if (at != 0 && sdp[at - 1] != '\n') continue;
        uint64_t value = 0;
        size_t i = at + key.size();
        const size_t start = i;
        // Digits only; a value too long to be a size counts as no limit.
        for (; i < sdp.size() && std::isdigit(static_cast<unsigned char>(sdp[i])); ++i) {
            if (i - start >= 18) return std::nullopt;
            value = value * 10 + uint64_t(sdp[i] - '0');
        }
        if (i == start) continue;
        if (value == 0) return std::nullopt;
        return value;
    }
    return kDefault;
}

}  // namespace wdn
