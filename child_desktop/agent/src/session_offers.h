#pragma once
// Session offers: a parent starts a session (remote control, files, talk, camera, call) and the
// agent hands the UI its offer file; the file goes when the session ends.

#include "relay_files.h"

#include "wdn/json.h"

#include <QString>

#include <functional>
#include <set>

namespace wdn::agent {

class DialRelay;

// The offer file of a session kind: "talk.json", "camera.json", "files.json", "call.json", and
// "remote.json" for "control", any other kind or none.
QString offerFileFor(const Json& kind);
// The five offer files.
const QStringList& offerFiles();

// How many times _endRemote tries a deletion that the file system refuses, and the pause between.
inline constexpr int kEndAttempts = 10;
inline constexpr int64_t kEndRetryMs = 300;

class SessionOffers {
public:
    SessionOffers(RelayContext& ctx, DialRelay& dial);
    ~SessionOffers();
    SessionOffers(const SessionOffers&) = delete;
    SessionOffers& operator=(const SessionOffers&) = delete;

    // A session push {"op", "sid", "kind", "token", "url", "by", "ice", "video"}. False with
    // error when the offer file could not be written (nothing is written then).
    bool applyRemote(const Json& push, QString* error = nullptr);

    // Deletes the offer file at path when its "sid" equals sid. A missing file or another sid is
    // left alone; false with error when the file is not JSON. A deletion the file system refuses
    // is tried again later (up to kEndAttempts in all).
    bool endRemote(const QString& path, const Json& sid, QString* error = nullptr);

    // How a file is deleted: 0 or the errno of the failure (tests make the file system refuse).
    using Remover = std::function<int(const QString& path)>;
    void setRemover(Remover remover) { m_remove = std::move(remover); }

private:
    void endAttempt(const QString& path, const Json& sid, int attempt);

    RelayContext& m_ctx;
    DialRelay& m_dial;
    std::set<TimerSource::Id> m_retries;
    Remover m_remove;
};

}  // namespace wdn::agent
