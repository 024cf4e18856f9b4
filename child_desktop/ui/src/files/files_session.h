#pragma once
// The file-browsing session: a parent lists the child's folders and downloads files, without
// seeing the screen. The agent's offer file "files.json" starts it; the parent opens one data
// channel on which the child greets with the roots, answers "ls" requests with listings and
// "get" requests with files through a FileLink. Files from the parent are refused here. The
// session ends 600 s after the last request unless a download runs.

#include "files/desktop_fs.h"
#include "session/offer_session.h"

#include "wdn/file_link.h"

#include <QFrame>

#include <functional>
#include <memory>
#include <optional>

namespace wdn::ui {

struct FilesSessionEnv : SessionEnv {
    QString home;                               // default: DesktopFs::defaultHome()
    std::optional<QStringList> volumeFolders;   // default: DesktopFs::defaultVolumeFolders()
    QString accessMarker;                       // default: accessMarkerPath()
    // Where "files: ..." failure lines go (standard output by default).
    std::function<void(const QString&)> print;
};

class FilesSession : public OfferSession {
    Q_OBJECT
public:
    static constexpr int64_t kIdleMs = 600'000;
    static constexpr int64_t kWatchFastMs = 700;
    static constexpr int64_t kWatchSlowMs = 1'000;
    // The largest message the data channel sends, and what the answer says this side takes:
    // the channel sends up to the smaller of both sides' sizes, 65,536 where a side names none.
    // Larger incoming messages would reach this side in pieces; the parent's requests are small.
    static constexpr size_t kMaxMessageBytes = 262'144;

    // offerPath: the shared folder's "files.json".
    explicit FilesSession(QString offerPath, FilesSessionEnv env = {}, QObject* parent = nullptr);
    ~FilesSession() override;

    // The marker of the once-per-user folder access prompt, in the user's data folder.
    static QString accessMarkerPath();

    // The reply to a decoded request: a listing for "ls" (cut to messageLimit), none for
    // anything else.
    std::optional<Json> handle(const Json& request) const;
    // The largest listing message: the parent's limit from its offer, at most kMaxMessageBytes.
    size_t messageLimit() const;

    const DesktopFs& fs() const { return m_fs; }
    bool connected() const { return m_connected; }
    const std::optional<QString>& sending() const { return m_sending; }
    bool idleTimerRunning() const { return m_idle != 0; }

protected:
    void starting() override;
    void offerUnreadable(const QString& error) override;
    void setupFailed(const std::string& sid, const QString& error, std::function<void()> done) override;
    void dataChannel(std::shared_ptr<rtc::DataChannel> channel, uint64_t generation) override;
    std::string editAnswer(const std::string& sdp) const override;
    void connectionState(rtc::ConnectionState state, const std::string& sid) override;
    void signalError(const QString& error) override;
    void offerTaken(const RemoteOffer& offer) override;
    void stopping() override;
    void release() override;

private:
    void askAccess();
    void onText(const std::string& text);
    void sendFile(const QString& path);
    void onTransfer(const TransferPtr& transfer);
    void sendChannel(const Json& message);
    void touch();
    void print(const QString& text) const;

    FilesSessionEnv m_files;
    DesktopFs m_fs;
    bool m_connected = false;
    std::optional<QString> m_sending;
    std::shared_ptr<rtc::DataChannel> m_channel;
    std::unique_ptr<FileLink> m_link;
    TimerSource::Id m_idle = 0;
    bool m_asked = false;
};

// The strip banner while a parent browses: who is looking, and the file now being sent.
class FilesBanner : public QFrame {
    Q_OBJECT
public:
    static constexpr int kHeight = 34;
    explicit FilesBanner(const FilesSession& session, QWidget* parent = nullptr);

    QString mainText() const { return m_main; }
    QString sendingText() const { return m_second; }

private:
    QString m_main;
    QString m_second;
};

}  // namespace wdn::ui
