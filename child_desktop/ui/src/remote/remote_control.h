#pragma once
// The remote-control session: a parent sees and drives the child's screen over WebRTC, shares
// the clipboard and exchanges files on the "ctl" channel. The model follows the agent's offer
// file "remote.json", answers the parent's offer over the session socket, injects the parent's
// input and publishes the banner state the status page shows. In a window-less host process
// (host flag) it also writes that state to "rc_state.json" for a UI process to show.

#include "remote/inject.h"
#include "perm/mac_perm.h"
#include "session/offer_session.h"

#include "wdn/file_link.h"
#include "wdn/json.h"
#include "wdn/platform/clipboard.h"
#include "wdn/rtc/rtc.h"
#include "wdn/time.h"
#include "wdn/ui/dir_watch.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wdn::ui {

// The session's access to the privacy permissions (MacPerm unless replaced). Operations left
// unset answer "all granted", false and false.
struct RcPermissions {
    // Shows the system prompts for what is missing, then gives the status.
    std::function<void(std::function<void(PermStatus)>)> ensure;
    std::function<void(std::function<void(PermStatus)>)> status;
    // Quits the UI shortly so that new grants apply; false when asked too recently.
    std::function<bool()> relaunchNow;
    std::function<void(std::function<void(bool)>)> resetStale;
};

// The permissions of the UI, through MacPerm.
RcPermissions macPermissions();

struct RemoteControlEnv : SessionEnv {
    std::optional<RcPermissions> perms;  // default: macPermissions()
    platform::Clipboard* clipboard = nullptr;  // default: the system clipboard
    std::function<std::unique_ptr<InputInjector>()> makeInjector = &InputInjector::create;
    QString logPath;      // default: "rc_host.log" beside the offer (host), else the private temp folder
    QString receivedDir;  // default: receivedFilesDir()
    QString homeDir;      // default: HOME; outbox requests may only name files inside it
    // Where failures go that are printed rather than logged (the debug console by default).
    std::function<void(const QString&)> debugPrint;
};

class RemoteControl : public OfferSession {
    Q_OBJECT
public:
    static constexpr int64_t kSetupLimitMs = 25'000;
    static constexpr int64_t kTickMs = 1'200;
    static constexpr int64_t kWatchMs = 1'000;
    static constexpr int64_t kHeartbeatMs = 10'000;
    static constexpr int64_t kBannerWriteGapMs = 300;
    static constexpr int64_t kHostGoneMs = 45'000;
    static constexpr int kMaxClipUnits = 100'000;
    static constexpr int64_t kLogCapBytes = 262'144;

    // offerPath: the shared folder's "remote.json".
    RemoteControl(QString offerPath, bool host = false, RemoteControlEnv env = {}, QObject* parent = nullptr);
    ~RemoteControl() override;

    // Sends a file to the parents: over the session when this process holds its socket, else as
    // an outbox request for the process that does.
    void sendFile(const QString& path, std::function<void()> done = {});
    void cancelTransfers();

    bool host() const { return m_host; }
    const Json& banner() const { return m_banner; }

    // Inspection.
    const std::string& quality() const { return m_quality; }
    const std::optional<std::string>& screenId() const { return m_screenId; }
    int pickCount() const { return m_pickCount; }
    const std::optional<PermStatus>& perm() const { return m_perm; }
    InputInjector* injector() const { return m_injector.get(); }
    bool tickRunning() const { return m_tickTimer != 0; }
    QString logPath() const;
    QString outboxFolder() const;

    // The capture frame rate of a quality level.
    static int frameRateFor(const std::string& quality);
    // The Windows rules for the paths an outbox request of a host may name.
    static bool allowedOutboxPath(const QString& path);

protected:
    // The session life's steps of remote control.
    std::set<QString> extraWatchedNames() const override;
    bool mayTakeOffer() const override;
    void offerTaken(const RemoteOffer& offer) override;
    void checkRunning(std::function<void()> done) override;
    void prepare(const SetupPtr& setup, std::function<void()> next) override;
    void configurePeer(rtc::PeerConfig& config) override;
    std::optional<QString> peerCreated(const SetupPtr& setup, rtc::PeerConnection& peer) override;
    void setupDone(const SetupPtr& setup) override;
    void setupFailed(const std::string& sid, const QString& error, std::function<void()> done) override;
    void dataChannel(std::shared_ptr<rtc::DataChannel> channel, uint64_t generation) override;
    rtc::AnswerOptions answerOptions() const override;
    std::string editAnswer(const std::string& sdp) const override;
    void answered() override;
    void signalError(const QString& error) override;
    void answerFailed(const QString& error) override;
    void stopping() override;
    void release() override;
    void stopped(bool hadSocket) override;
    void log(const QString& text) const override;

private:
    std::optional<rtc::ScreenInfo> chooseScreen(const std::optional<std::string>& id, std::string* error);
    rtc::LocalSource screenSource(const std::string& id) const;
    void applyQuality();
    void print(const QString& text) const;

    // Control channel and tick.
    void openCtl(std::shared_ptr<rtc::DataChannel> channel);
    void ctlOpened();
    // False when the channel is not open or refused the message.
    bool ctlSend(const Json& message);
    void onCtl(const Json& message);
    void tick();
    void sendPerm(bool force = false);
    void sendScreens();
    bool switchScreen(const std::optional<std::string>& id, bool force = false);
    void onInput(const std::string& text);

    // Transfers, banner state and outbox.
    void openSink(const QString& name, int64_t size, std::function<void(std::shared_ptr<TransferSink>)> done);
    void onTransfer(const TransferPtr& transfer);
    Json bannerMap() const;
    void writeBanner(bool force = false);
    void readBannerState();
    bool hostGone() const;
    void readOutbox();

    bool m_host;
    // The remote-control settings (the session settings live in the base).
    RemoteControlEnv m_rc;
    RcPermissions m_perms;
    platform::Clipboard* m_clipboard;

    std::unique_ptr<InputInjector> m_injector;
    Json m_banner = Json::object();
    TimerSource::Id m_tickTimer = 0;
    bool m_videoSender = false;
    std::shared_ptr<rtc::DataChannel> m_ctl;
    bool m_ctlOpened = false;
    std::vector<std::shared_ptr<rtc::DataChannel>> m_channels;
    std::unique_ptr<FileLink> m_link;
    std::optional<std::string> m_screenId;
    std::string m_quality = "auto";
    std::optional<QString> m_lastClip;
    std::map<QString, TransferPtr> m_transfers;
    std::vector<QString> m_transferOrder;
    std::optional<Json> m_notice;
    int m_pickCount = 0;
    std::optional<PermStatus> m_perm;
    std::optional<PermStatus> m_sentPerm;
    int m_permTicks = 0;
    std::optional<QDateTime> m_lastBannerWrite;
    TimerSource::Id m_heartbeat = 0;
    bool m_outboxBusy = false;
};

}  // namespace wdn::ui
