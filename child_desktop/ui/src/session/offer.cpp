#include "session/offer.h"

#include "wdn/time.h"
#include "wdn/ui/shared_folder.h"

#include <QUrlQuery>

#include <algorithm>

namespace wdn::ui {

std::optional<RemoteOffer> RemoteOffer::fromJson(const Json& v)
{
    if (!v.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> const Json* {
        auto it = v.find(key);
        return it != v.end() && it->is_string() ? &*it : nullptr;
    };
    auto kindOk = [&](const char* key, Json::value_t kind) {
        auto it = v.find(key);
        return it == v.end() || it->is_null() || it->type() == kind;
    };
    const Json* sid = text("sid");
    const Json* token = text("token");
    const Json* url = text("url");
    if (!sid || !token || !url) return std::nullopt;
    if (!kindOk("by", Json::value_t::string) || !kindOk("ice", Json::value_t::array) ||
        !kindOk("at", Json::value_t::string))
        return std::nullopt;
    RemoteOffer o;
    o.sid = sid->get<std::string>();
    o.token = token->get<std::string>();
    o.url = url->get<std::string>();
    if (const Json* by = text("by")) o.by = by->get<std::string>();
    if (auto it = v.find("ice"); it != v.end() && it->is_array()) o.ice = *it;
    if (const Json* at = text("at"))
        if (auto t = parseIso(at->get<std::string>())) o.at = *t;
    return o;
}

bool offerFresh(const RemoteOffer& offer, const QDateTime& now)
{
    if (!offer.at.isValid()) return false;
    const int64_t ms = offer.at.msecsTo(now);
    return ms / 60'000 < kOfferMinutes;  // integer division truncates toward zero
}

std::optional<RemoteOffer> readOfferFile(const QString& path, QString* error)
{
    auto fail = [error](const char* why) -> std::optional<RemoteOffer> {
        if (error) *error = QString::fromUtf8(why);
        return std::nullopt;
    };
    // Offer files are small; anything larger is not one.
    const auto bytes = readSharedFile(path);
    if (!bytes) return fail("cannot read the offer file");
    const auto value = json::parseObject(bytes->toStdString());
    if (!value) return fail("the offer file is not a JSON object");
    auto offer = RemoteOffer::fromJson(*value);
    if (!offer) return fail("the offer file lacks sid, token or url");
    return offer;
}

bool offerAcceptable(const RemoteOffer& offer, const std::set<std::string>& seenSids, const QDateTime& now)
{
    return !seenSids.count(offer.sid) && offerFresh(offer, now);
}

QUrl sessionUrl(const RemoteOffer& offer)
{
    QUrl url(QString::fromStdString(offer.url));
    // Every byte outside the unreserved set is encoded: "+" would read as a space and a lone
    // "%" would be lost.
    url.setQuery(QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(offer.token))),
                 QUrl::StrictMode);
    return url;
}

namespace envelope {

Json answer(const std::string& type, const std::string& sdp)
{
    return Json{{"sdp", Json{{"type", type}, {"sdp", sdp}}}};
}

Json ice(const std::string& candidate, const std::optional<std::string>& sdpMid, std::optional<int> sdpMLineIndex)
{
    return Json{{"ice", Json{{"candidate", candidate},
                             {"sdpMid", sdpMid ? Json(*sdpMid) : Json()},
                             {"sdpMLineIndex", sdpMLineIndex ? Json(*sdpMLineIndex) : Json()}}}};
}

Json signal(const Json& data)
{
    return Json{{"t", "rc"}, {"op", "signal"}, {"data", data}};
}

Json end()
{
    return Json{{"t", "rc"}, {"op", "end"}};
}

Json file(const std::string& dir, const std::string& name, int64_t size, const std::string& status)
{
    return Json{{"t", "rc"}, {"op", "file"}, {"dir", dir}, {"name", name}, {"size", size}, {"status", status}};
}

std::optional<Incoming> parse(const std::string& text)
{
    const auto frame = json::parseObject(text);
    if (!frame) return std::nullopt;
    Incoming in;
    const auto op = frame->find("op");
    if (op == frame->end() || !op->is_string()) return in;
    if (*op == "end") {
        in.op = Incoming::Op::end;
        if (auto r = frame->find("reason"); r != frame->end()) in.reason = *r;
        return in;
    }
    if (*op != "signal") return in;
    in.op = Incoming::Op::signal;
    const auto data = frame->find("data");
    if (data == frame->end() || !data->is_object()) return in;
    if (auto sdp = data->find("sdp"); sdp != data->end() && sdp->is_object()) {
        const auto type = sdp->find("type");
        const auto body = sdp->find("sdp");
        if (type != sdp->end() && *type == "offer")
            in.offer = body != sdp->end() && body->is_string() ? body->get<std::string>() : std::string();
    }
    if (auto c = data->find("ice"); c != data->end() && c->is_object()) {
        Candidate cand;
        if (auto t = c->find("candidate"); t != c->end() && t->is_string()) cand.candidate = t->get<std::string>();
        if (auto t = c->find("sdpMid"); t != c->end() && t->is_string()) cand.sdpMid = t->get<std::string>();
        if (auto t = c->find("sdpMLineIndex"); t != c->end() && t->is_number())
            if (auto n = json::numberAsInt(*t)) cand.sdpMLineIndex = static_cast<int>(std::clamp<int64_t>(*n, -1, 1 << 16));
        in.ice = cand;
    }
    return in;
}

}  // namespace envelope
}  // namespace wdn::ui
