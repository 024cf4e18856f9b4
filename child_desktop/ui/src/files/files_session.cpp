#include "files/files_session.h"

#include "texts/comm_texts.h"
#include "user_paths.h"
#include "widgets/overlay.h"
#include "widgets/icons.h"
#include "widgets/style.h"

#include "wdn/atomic_file.h"
#include "wdn/net/sdp_edit.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace wdn::ui {

namespace {

// "path" as text: absent is the empty text, any other kind its text form.
QString pathOf(const Json& request)
{
    auto it = request.find("path");
    if (it == request.end() || it->is_null()) return {};
    return QString::fromStdString(it->is_string() ? it->get<std::string>() : json::textForm(*it));
}

const char* statusName(TransferState state)
{
    switch (state) {
    case TransferState::done:
        return "done";
    case TransferState::cancelled:
        return "cancelled";
    default:
        return "failed";
    }
}

}  // namespace

FilesSession::FilesSession(QString offerPath, FilesSessionEnv env, QObject* parent)
    : OfferSession(std::move(offerPath), SessionShape{kWatchFastMs, kWatchSlowMs, 0}, env, parent),
      m_files(std::move(env)),
      m_fs(m_files.home.isEmpty() ? DesktopFs::defaultHome() : m_files.home,
           m_files.volumeFolders ? *m_files.volumeFolders : DesktopFs::defaultVolumeFolders())
{
    if (m_files.accessMarker.isEmpty()) m_files.accessMarker = accessMarkerPath();
}

FilesSession::~FilesSession()
{
    markGone();
    if (m_idle) m_env.timers->cancel(m_idle);
    if (m_link) m_link->close();
    if (m_channel) {
        m_channel->onText = nullptr;
        m_channel->onBinary = nullptr;
        m_channel->onOpen = nullptr;
        m_channel->onClose = nullptr;
        m_channel->onBufferedAmountLow = nullptr;
    }
}

QString FilesSession::accessMarkerPath()
{
    return userDataFolder() + QStringLiteral("/.files-asked");
}

void FilesSession::print(const QString& text) const
{
    if (m_files.print) return m_files.print(text);
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------
// Start and the folder access prompt

void FilesSession::starting()
{
    // Never holds up the watch.
    std::weak_ptr<bool> alive = aliveToken();
    m_env.timers->start(0, [this, alive] {
        if (!alive.expired()) askAccess();
    });
}

void FilesSession::askAccess()
{
    if (m_asked || QFileInfo::exists(m_files.accessMarker)) return;
    m_asked = true;
    // Looking into these folders is what makes macOS ask for access to them; elsewhere there
    // is nothing to ask, and the look costs one directory read each.
    for (const char* folder : {"Desktop", "Documents", "Downloads"}) {
        QDir dir(m_fs.home() + QLatin1Char('/') + QLatin1String(folder));
        (void)dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }
    QDir().mkpath(QFileInfo(m_files.accessMarker).absolutePath());
    writeFileAtomic(m_files.accessMarker, QByteArray::fromStdString(formatLocalIso(m_env.clock->now())));
}

// ---------------------------------------------------------------------------------------
// The session's life

void FilesSession::offerUnreadable(const QString& error)
{
    print(QStringLiteral("files: ") + error);
}

void FilesSession::offerTaken(const RemoteOffer&)
{
    touch();
}

void FilesSession::setupFailed(const std::string&, const QString& error, std::function<void()> done)
{
    print(QStringLiteral("files: ") + error);
    stop(std::move(done));
}

void FilesSession::signalError(const QString& error)
{
    print(QStringLiteral("files: ") + error);
}

void FilesSession::connectionState(rtc::ConnectionState state, const std::string&)
{
    if (state != rtc::ConnectionState::Connected || m_connected) return;
    m_connected = true;
    notify();
}

void FilesSession::dataChannel(std::shared_ptr<rtc::DataChannel> channel, uint64_t gen)
{
    if (m_link) m_link->close();
    releaseWhenIdle(std::move(m_link));
    m_channel = channel;
    rtc::DataChannel* ch = channel.get();
    std::weak_ptr<bool> alive = aliveToken();
    FileLink::Callbacks cb;
    cb.sendText = [ch](const std::string& text) { return ch->sendText(text); };
    cb.sendBinary = [ch](const QByteArray& bytes) { return ch->sendBinary(bytes); };
    cb.bufferedAmount = [ch] { return static_cast<int64_t>(ch->bufferedAmount()); };
    // Files come to the child through remote control only: every one offered here is refused.
    cb.openSink = [](const QString&, int64_t, std::function<void(std::shared_ptr<TransferSink>)> done) {
        done(nullptr);
    };
    cb.onUpdate = [this, alive, gen](const TransferPtr& t) {
        if (!alive.expired() && current(gen)) onTransfer(t);
    };
    m_link = std::make_unique<FileLink>(std::move(cb), *m_env.timers, *m_env.clock);
    FileLink* link = m_link.get();
    ch->setBufferedAmountLowThreshold(FileLink::kMaxBufferedBytes);
    ch->onBufferedAmountLow = [this, alive, link] {
        if (!alive.expired() && m_link.get() == link) link->bufferedAmountLow();
    };
    ch->onBinary = nullptr;  // the parent sends no file here
    ch->onText = [this, alive, gen](const std::string& text) {
        if (!alive.expired() && current(gen)) onText(text);
    };
    const std::string sid = m_offer ? m_offer->sid : std::string();
    auto greet = [this, alive, gen, ch] {
        if (alive.expired() || !current(gen) || m_channel.get() != ch) return;
        Json roots = Json::array();
        for (const FsEntry& e : m_fs.roots()) roots.push_back(e.toJson());
        sendChannel(Json{{"t", "hello"}, {"platform", "macos"}, {"access", "full"}, {"roots", std::move(roots)}});
    };
    ch->onOpen = greet;
    ch->onClose = [this, alive, gen, sid] {
        if (alive.expired() || !current(gen)) return;
        if (m_offer && m_offer->sid == sid) stop();
    };
    // A channel the parent opened arrives open.
    if (ch->state() == rtc::ChannelState::Open) greet();
}

void FilesSession::sendChannel(const Json& message)
{
    if (!m_channel || m_channel->state() != rtc::ChannelState::Open) return;
    if (!m_channel->sendText(json::dump(message)))
        print(QStringLiteral("files: cannot send \"%1\"").arg(QString::fromStdString(json::textForm(message.value("t", Json())))));
}

std::string FilesSession::editAnswer(const std::string& sdp) const
{
    return withMaxMessageSize(sdp, kMaxMessageBytes);
}

size_t FilesSession::messageLimit() const
{
    // The smaller of what the parent takes and what the channel here sends.
    const std::optional<uint64_t> parent = remoteSdp().empty() ? std::nullopt : maxMessageSize(remoteSdp());
    return size_t(std::min<uint64_t>(parent.value_or(kMaxMessageBytes), kMaxMessageBytes));
}

std::optional<Json> FilesSession::handle(const Json& request) const
{
    if (!request.is_object() || json::textForm(request.value("t", Json())) != "ls") return std::nullopt;
    const auto req = request.find("req");
    const int64_t number = req == request.end() ? 0 : json::numberAsInt(*req).value_or(0);
    // A folder too large for one message is answered cut and marked "more", rather than not
    // at all.
    return m_fs.list(pathOf(request)).toJson(number, messageLimit());
}

void FilesSession::onText(const std::string& text)
{
    touch();
    if (m_link && m_link->onText(text)) return;
    const auto request = json::parseObject(text);
    if (!request) return;
    const auto t = request->find("t");
    if (t != request->end() && t->is_string() && t->get_ref<const std::string&>() == "get")
        return sendFile(pathOf(*request));
    if (auto reply = handle(*request)) sendChannel(*reply);
}

void FilesSession::sendFile(const QString& path)
{
    if (!m_link) return;
    auto refuse = [this, &path](const char* reason) {
        sendChannel(Json{{"t", "getError"}, {"path", path.toStdString()}, {"reason", reason}});
    };
    if (auto out = m_link->outTransfer(); out && out->running()) return refuse("busy");
    DesktopFs::Opened opened = m_fs.open(path);
    if (!opened.file) return refuse(opened.reason.toUtf8().constData());
    const QString name = path.section(QLatin1Char('/'), -1);
    m_link->send(name, opened.file->size, std::move(opened.file->chunks));
}

void FilesSession::onTransfer(const TransferPtr& t)
{
    // The banner names what goes to the parent; refused incoming files are only reported.
    const std::optional<QString> now =
        t->running() && t->dir == TransferDir::outgoing ? std::optional(t->name) : std::nullopt;
    if (now != m_sending || !t->running()) {
        m_sending = now;
        notify();
    }
    if (t->running()) return;
    touch();
    sendSocket(envelope::file("toParent", t->name.toStdString(), t->size, statusName(t->state)));
}

void FilesSession::touch()
{
    if (m_idle) m_env.timers->cancel(m_idle);
    std::weak_ptr<bool> alive = aliveToken();
    m_idle = m_env.timers->start(kIdleMs, [this, alive] {
        if (alive.expired()) return;
        m_idle = 0;
        // A long download keeps the session.
        if (m_link && m_link->outTransfer() && m_link->outTransfer()->running()) return touch();
        stop();
    });
}

void FilesSession::stopping()
{
    if (m_idle) m_env.timers->cancel(m_idle);
    m_idle = 0;
    m_connected = false;
    m_sending.reset();
}

void FilesSession::release()
{
    // Running transfers fail; their reports find the session gone.
    if (m_link) m_link->close();
    releaseWhenIdle(std::move(m_link));
    m_channel.reset();
}

// ---------------------------------------------------------------------------------------
// The banner

FilesBanner::FilesBanner(const FilesSession& session, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("filesBanner"));
    setFixedHeight(kHeight);
    const auto& offer = session.offer();
    if (!session.connected()) m_main = qtk("files.connecting");
    else if (offer && offer->by && !offer->by->empty()) m_main = qtk("files.by", {{"by", *offer->by}});
    else m_main = qtk("files.browsing");
    if (session.sending()) m_second = qtk("files.sending", {{"name", *session.sending()}});

    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0x15, 0x65, 0xC0));
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    setStyleSheet(QStringLiteral("QLabel { color: white; }"));

    auto icon = [this](Glyph glyph, int size) {
        auto* l = new QLabel(this);
        l->setPixmap(glyphPixmap(glyph, Qt::white, size));
        return l;
    };
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 1, 10, 1);
    row->setSpacing(8);
    row->addWidget(icon(Glyph::Folder, 20));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    // One line each, cut to the narrow strip's width.
    auto oneLine = [this](const QString& text, double scale) {
        auto* l = new ElidedLabel(text, this);
        QFont f = l->font();
        if (scale != 1.0) f.setPointSizeF(f.pointSizeF() * scale);
        l->setFont(f);
        l->setToolTip(plainToolTip(text));
        return l;
    };
    QLabel* main = oneLine(m_main, 1.0);
    main->setObjectName(QStringLiteral("filesMain"));
    texts->addWidget(main);
    if (!m_second.isEmpty()) {
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        line->addWidget(icon(Glyph::Upload, 10));
        QLabel* small = oneLine(m_second, 0.85);
        small->setObjectName(QStringLiteral("filesSending"));
        line->addWidget(small, 1);
        texts->addLayout(line);
    }
    row->addLayout(texts, 1);
}

}  // namespace wdn::ui
