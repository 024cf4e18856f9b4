// The parts of the adapter that need no media engine: ICE lists, candidate lines, sizes.
#include "wdn/rtc/rtc.h"

#include "sdp_sections.h"
#include "x11_screens.h"

#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

namespace wdn::rtc {

std::vector<IceServer> iceServersFromJson(const Json& list)
{
    std::vector<IceServer> out;
    if (!list.is_array()) return out;
    for (const auto& entry : list) {
        if (!entry.is_object()) continue;
        IceServer s;
        auto urls = entry.find("urls");
        if (urls == entry.end()) urls = entry.find("url");  // older browsers' key
        if (urls != entry.end()) {
            if (urls->is_string()) s.urls.push_back(urls->get<std::string>());
            else if (urls->is_array())
                for (const auto& u : *urls)
                    if (u.is_string()) s.urls.push_back(u.get<std::string>());
        }
        if (s.urls.empty()) continue;
        if (auto u = entry.find("username"); u != entry.end() && u->is_string()) s.username = u->get<std::string>();
        if (auto c = entry.find("credential"); c != entry.end() && c->is_string()) s.credential = c->get<std::string>();
        out.push_back(std::move(s));
    }
    return out;
}

namespace {

struct ParsedIceUrl {
    std::string scheme;   // stun, turn, turns
    std::string hostPort; // host:port, port filled in
    std::string query;    // "?transport=..." or empty
};

std::optional<ParsedIceUrl> parseIceUrl(const std::string& url)
{
    const auto colon = url.find(':');
    if (colon == std::string::npos) return std::nullopt;
    ParsedIceUrl p;
    p.scheme = url.substr(0, colon);
    std::transform(p.scheme.begin(), p.scheme.end(), p.scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (p.scheme != "stun" && p.scheme != "turn" && p.scheme != "turns") return std::nullopt;
    std::string rest = url.substr(colon + 1);
    if (rest.rfind("//", 0) == 0) rest = rest.substr(2);
    if (const auto q = rest.find('?'); q != std::string::npos) {
        p.query = rest.substr(q);
        rest = rest.substr(0, q);
    }
    if (rest.empty()) return std::nullopt;
    bool hasPort = false;
    if (rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) return std::nullopt;
        hasPort = close + 1 < rest.size() && rest[close + 1] == ':';
    } else {
        hasPort = rest.find(':') != std::string::npos;
    }
    p.hostPort = hasPort ? rest : rest + (p.scheme == "turns" ? ":5349" : ":3478");
    return p;
}

std::string percentEncoded(const std::string& s)
{
    return QUrl::toPercentEncoding(QString::fromStdString(s)).toStdString();
}

}  // namespace

GstIceServers toGstIceServers(const std::vector<IceServer>& servers)
{
    GstIceServers out;
    for (const auto& server : servers) {
        for (const auto& url : server.urls) {
            const auto p = parseIceUrl(url);
            if (!p) continue;
            if (p->scheme == "stun") {
                // The ICE agent takes a single STUN server: the first one listed.
                if (out.stunServer.empty()) out.stunServer = "stun://" + p->hostPort;
                continue;
            }
            out.turnServers.push_back(p->scheme + "://" + percentEncoded(server.username) + ":"
                                      + percentEncoded(server.credential) + "@" + p->hostPort + p->query);
        }
    }
    return out;
}

bool iceLoopbackOnly()
{
    const char* v = std::getenv("WDN_ICE_LOOPBACK");
    return v && std::strcmp(v, "1") == 0;
}

std::vector<std::string> sdpMids(const std::string& sdp)
{
    std::vector<std::string> mids;
    std::istringstream in(sdp);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("m=", 0) == 0) mids.emplace_back();
        else if (line.rfind("a=mid:", 0) == 0 && !mids.empty()) mids.back() = line.substr(6);
    }
    return mids;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

std::vector<SdpSection> sdpSections(const std::string& sdp)
{
    std::vector<SdpSection> out;
    std::vector<std::vector<int>> order;  // payload types of each media line, in its order
    std::istringstream in(sdp);
    std::string line;
    auto number = [](const std::string& text) -> std::optional<int> {
        try {
            size_t used = 0;
            const int v = std::stoi(text, &used);
            if (used != text.size()) return std::nullopt;
            return v;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("m=", 0) == 0) {
            SdpSection s;
            std::istringstream fields(line.substr(2));
            std::string port, proto, pt;
            fields >> s.kind >> port >> proto;
            s.port = number(port).value_or(9);
            order.emplace_back();
            while (fields >> pt)
                if (auto v = number(pt)) order.back().push_back(*v);
            out.push_back(std::move(s));
        } else if (out.empty()) {
            continue;
        } else if (line.rfind("a=mid:", 0) == 0) {
            out.back().mid = line.substr(6);
        } else if (line == "a=bundle-only") {
            out.back().bundleOnly = true;
        } else if (line == "a=sendrecv" || line == "a=sendonly" || line == "a=recvonly" || line == "a=inactive") {
            out.back().direction = line.substr(2);
        } else if (line.rfind("a=rtpmap:", 0) == 0) {
            const auto space = line.find(' ');
            if (space == std::string::npos) continue;
            const auto pt = number(line.substr(9, space - 9));
            if (!pt) continue;
            const std::string rest = line.substr(space + 1);
            const auto slash = rest.find('/');
            OfferedCodec c;
            c.payloadType = *pt;
            c.name = rest.substr(0, slash);
            if (slash != std::string::npos) c.clockRate = number(rest.substr(slash + 1, rest.find('/', slash + 1) - slash - 1)).value_or(0);
            out.back().codecs.emplace_back(*pt, c.name);
            out.back().formats.push_back(std::move(c));
        } else if (line.rfind("a=fmtp:", 0) == 0) {
            const auto space = line.find(' ');
            if (space == std::string::npos) continue;
            const auto pt = number(line.substr(7, space - 7));
            for (auto& c : out.back().formats)
                if (pt && c.payloadType == *pt) c.fmtp = line.substr(space + 1);
        } else if (line.rfind("a=rtcp-fb:", 0) == 0) {
            const auto space = line.find(' ');
            if (space == std::string::npos) continue;
            const auto pt = number(line.substr(10, space - 10));
            for (auto& c : out.back().formats)
                if (pt && c.payloadType == *pt) c.feedback.push_back(line.substr(space + 1));
        }
    }
    // Formats follow the media line's order, which is the offerer's preference.
    for (size_t i = 0; i < out.size(); ++i) {
        std::vector<OfferedCodec> sorted;
        for (int pt : order[i])
            for (const auto& c : out[i].formats)
                if (c.payloadType == pt) sorted.push_back(c);
        if (sorted.size() == out[i].formats.size()) out[i].formats = std::move(sorted);
    }
    return out;
}

std::string addSectionFormats(const std::string& sdp, size_t section, const std::vector<OfferedCodec>& formats)
{
    const auto sections = sdpSections(sdp);
    if (section >= sections.size()) return sdp;
    std::vector<OfferedCodec> added;
    const auto& present = sections[section].formats;
    for (const auto& f : formats)
        if (std::none_of(present.begin(), present.end(), [&](const OfferedCodec& c) { return c.payloadType == f.payloadType; }))
            added.push_back(f);
    if (added.empty()) return sdp;

    // Lines as separated; a final separator leaves a final empty line, so every line end,
    // the last one too, comes back when they are joined (strict parsers refuse a line without).
    const std::string eol = sdp.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = sdp.find(eol, from)) != std::string::npos; from = at + eol.size())
        lines.push_back(sdp.substr(from, at - from));
    lines.push_back(sdp.substr(from));

    // The section runs from its media line to the next one, or to the end of the text.
    size_t begin = lines.size(), index = 0;
    for (size_t i = 0; i < lines.size() && begin == lines.size(); ++i)
        if (lines[i].rfind("m=", 0) == 0 && index++ == section) begin = i;
    if (begin == lines.size()) return sdp;
    size_t end = begin + 1;
    while (end < lines.size() && lines[end].rfind("m=", 0) != 0) ++end;
    if (end == lines.size() && lines.back().empty()) --end;  // before the final separator's empty line

    std::vector<std::string> attributes;
    for (const auto& f : added) {
        lines[begin] += " " + std::to_string(f.payloadType);
        attributes.push_back("a=rtpmap:" + std::to_string(f.payloadType) + " " + f.name + "/" + std::to_string(f.clockRate > 0 ? f.clockRate : 90000));
        if (!f.fmtp.empty()) attributes.push_back("a=fmtp:" + std::to_string(f.payloadType) + " " + f.fmtp);
        for (const auto& fb : f.feedback) attributes.push_back("a=rtcp-fb:" + std::to_string(f.payloadType) + " " + fb);
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), attributes.begin(), attributes.end());
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? eol : std::string()) + lines[i];
    return out;
}

int SdpSection::payloadFor(const std::string& encodingName) const
{
    const std::string want = upper(encodingName);
    for (const auto& [pt, name] : codecs)
        if (upper(name) == want) return pt;
    return -1;
}

std::optional<int> candidateLineIndex(const IceCandidate& c, const std::vector<std::string>& mids)
{
    if (c.sdpMid && !c.sdpMid->empty()) {
        for (size_t i = 0; i < mids.size(); ++i)
            if (mids[i] == *c.sdpMid) return static_cast<int>(i);
    }
    if (c.sdpMLineIndex && *c.sdpMLineIndex >= 0 && *c.sdpMLineIndex < static_cast<int>(mids.size()))
        return *c.sdpMLineIndex;
    return std::nullopt;
}

const char* connectionStateName(ConnectionState state)
{
    switch (state) {
    case ConnectionState::New: return "new";
    case ConnectionState::Connecting: return "connecting";
    case ConnectionState::Connected: return "connected";
    case ConnectionState::Disconnected: return "disconnected";
    case ConnectionState::Failed: return "failed";
    case ConnectionState::Closed: return "closed";
    }
    return "new";
}

MediaKind LocalSource::mediaKind() const
{
    switch (kind) {
    case Kind::Microphone:
    case Kind::TestAudio:
    case Kind::Silence:
    case Kind::SharedAudio: return MediaKind::Audio;
    default: return MediaKind::Video;
    }
}

LocalSource LocalSource::screen(const std::string& id)
{
    LocalSource s;
    s.kind = Kind::Screen;
    s.device = id;
    s.frameRate = 24;
    return s;
}

LocalSource LocalSource::camera(const std::string& device, int width, int height, int frameRate)
{
    LocalSource s;
    s.kind = Kind::Camera;
    s.device = device;
    s.width = width;
    s.height = height;
    s.frameRate = frameRate;
    return s;
}

LocalSource LocalSource::microphone(const std::string& device)
{
    LocalSource s;
    s.kind = Kind::Microphone;
    s.device = device;
    return s;
}

LocalSource LocalSource::testVideo(int width, int height, int frameRate)
{
    LocalSource s;
    s.kind = Kind::TestVideo;
    s.width = width;
    s.height = height;
    s.frameRate = frameRate;
    return s;
}

LocalSource LocalSource::testAudio(double toneHz)
{
    LocalSource s;
    s.kind = Kind::TestAudio;
    s.toneHz = toneHz;
    return s;
}

namespace {

const std::string kTestCamera = "test:camera-";

// The words of WDN_TEST_SOURCES, read on each use so a test can change it between sessions.
std::set<std::string> testSourceWords()
{
    std::set<std::string> words;
    const char* env = std::getenv("WDN_TEST_SOURCES");
    std::istringstream in(env ? env : "");
    for (std::string w; std::getline(in, w, ',');) {
        w.erase(0, w.find_first_not_of(' '));
        w.erase(w.find_last_not_of(' ') + 1);
        words.insert(w);
    }
    return words;
}

}  // namespace

std::optional<std::vector<CameraInfo>> testCameras()
{
    const auto words = testSourceWords();
    if (words.count("nocamera")) return std::vector<CameraInfo>{};
    if (words.count("camera"))
        return std::vector<CameraInfo>{{kTestCamera + "1", "Test camera 1"}, {kTestCamera + "2", "Test camera 2"}};
    return std::nullopt;
}

std::optional<LocalSource> deviceOrStandIn(const LocalSource& source)
{
    const bool camera = source.kind == LocalSource::Kind::Camera;
    if (!camera && source.kind != LocalSource::Kind::Microphone) return source;
    if (camera && source.device.rfind(kTestCamera, 0) == 0) {
        LocalSource s = LocalSource::testVideo(source.width, source.height, source.frameRate);
        // Two pictures that tell the test cameras apart: colour bars, a moving ball.
        s.testPattern = source.device == kTestCamera + "2" ? 18 : 0;
        return s;
    }
    const auto words = testSourceWords();
    const std::string name = camera ? "camera" : "microphone";
    if (words.count("no" + name)) return std::nullopt;
    if (!words.count(name)) {
        LocalSource s = source;
        if (!camera && words.count("rawmicrophone")) s.voiceProcessing = false;
        return s;
    }
    LocalSource standIn = camera ? LocalSource::testVideo(source.width, source.height, source.frameRate)
                                 : LocalSource::testAudio(523);
    return standIn;
}

std::pair<int, int> scaledSize(int width, int height, double scaleDownBy)
{
    const double scale = scaleDownBy >= 1.0 ? scaleDownBy : 1.0;  // never scale up
    auto even = [](double v) { return std::max(2, static_cast<int>(v) & ~1); };
    return {even(width / scale), even(height / scale)};
}

void VideoRenderer::present(const QImage& image)
{
    m_frame = image;
    ++m_frames;
    Q_EMIT frameChanged();
}

void VideoRenderer::clear()
{
    m_frame = QImage();
    Q_EMIT frameChanged();
}

}  // namespace wdn::rtc

namespace wdn::rtc {

std::vector<ScreenInfo> x11Screens()
{
    std::vector<ScreenInfo> out;
    int index = 0;
    for (const auto& s : x11::screens()) {
        // Monitors have no names here; the sessions number them for the parent.
        out.push_back({std::to_string(index++), {}, s.width, s.height, s.x, s.y});
    }
    return out;
}

}  // namespace wdn::rtc
