#pragma once
// What every session of the UI shares: the agent's offer file with its acceptance rule, and the
// signalling envelope on the session socket ({"t":"rc","op":...}).

#include "wdn/json.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>
#include <set>
#include <string>

namespace wdn::ui {

struct RemoteOffer {
    std::string sid;
    std::string token;
    std::string url;
    std::optional<std::string> by;
    std::optional<Json> ice;  // a list, passed on unchanged
    QDateTime at;             // invalid when missing or unparsable: always stale

    // "sid", "token", "url" texts; "by" text or null; "ice" list or null; "at" text or null.
    // Any other kind fails.
    static std::optional<RemoteOffer> fromJson(const Json& value);
};

// An offer counts for under 2 whole minutes (truncated toward zero) after its "at"; one dated
// in the future counts.
inline constexpr int64_t kOfferMinutes = 2;
bool offerFresh(const RemoteOffer& offer, const QDateTime& now);
// The offer in a file, or none when the file cannot be read, decoded or parsed (error, when
// given, then says which).
std::optional<RemoteOffer> readOfferFile(const QString& path, QString* error = nullptr);
// A model takes an offer that is fresh and whose sid it has not taken before.
bool offerAcceptable(const RemoteOffer& offer, const std::set<std::string>& seenSids, const QDateTime& now);
// The socket URL: the offer's URL with its whole query replaced by the token alone.
QUrl sessionUrl(const RemoteOffer& offer);

// The signalling envelope.
namespace envelope {

Json answer(const std::string& type, const std::string& sdp);
Json ice(const std::string& candidate, const std::optional<std::string>& sdpMid, std::optional<int> sdpMLineIndex);
// {"t":"rc","op":"signal","data":data}
Json signal(const Json& data);
Json end();
Json file(const std::string& dir, const std::string& name, int64_t size, const std::string& status);

struct Candidate {
    std::optional<std::string> candidate;
    std::optional<std::string> sdpMid;
    std::optional<int> sdpMLineIndex;
};

// What a frame from the relay asks for; the child reads "op" only.
struct Incoming {
    enum class Op { none, signal, end };
    Op op = Op::none;
    Json reason;                       // "end"
    std::optional<std::string> offer;  // "signal": the parent's offer SDP
    std::optional<Candidate> ice;      // "signal": a candidate
};
// None when the text is not a JSON object.
std::optional<Incoming> parse(const std::string& text);

}  // namespace envelope
}  // namespace wdn::ui
