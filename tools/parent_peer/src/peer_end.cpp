#include "peer_end.h"

#include "wdn/net/signalling_socket.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace wdn::peer {

// ---------------------------------------------------------------------------------------
// SignalSocket

void SignalSocket::open(const QUrl& url)
{
    m_ws = connectPinned(url);
    QWebSocket* ws = m_ws.get();
    connect(ws, &QWebSocket::connected, this, [this] {
        m_open = true;
        if (onOpen) onOpen();
    });
    connect(ws, &QWebSocket::textMessageReceived, this, &SignalSocket::onFrame);
    connect(ws, &QWebSocket::disconnected, this, [this, ws] {
        m_open = false;
        if (onClosed) onClosed(QStringLiteral("closed (%1 %2)").arg(int(ws->closeCode())).arg(ws->closeReason()));
    });
    connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, ws](QAbstractSocket::SocketError) {
        if (!m_open && onClosed) onClosed(QStringLiteral("error: ") + socketErrorText(*ws));
    });
}

void SignalSocket::sendSignal(const Json& data)
{
    Json frame{{"t", "rc"}, {"op", "signal"}, {"data", data}};
    sent.push_back(frame);
    if (m_ws) m_ws->sendTextMessage(QString::fromStdString(json::dump(frame)));
}

void SignalSocket::sendEnd()
{
    Json frame{{"t", "rc"}, {"op", "end"}};
    sent.push_back(frame);
    if (m_ws) m_ws->sendTextMessage(QString::fromStdString(json::dump(frame)));
}

void SignalSocket::close()
{
    if (m_ws) m_ws->close();
}

void SignalSocket::onFrame(const QString& text)
{
    const auto frame = json::parseObject(text.toStdString());
    if (!frame) return;
    received.push_back(*frame);
    const auto op = frame->find("op");
    if (op == frame->end() || !op->is_string()) return;
    if (*op == "signal") {
        const auto data = frame->find("data");
        if (data != frame->end() && data->is_object() && onSignal) onSignal(*data);
    } else if (*op == "end") {
        if (onEnd) onEnd(frame->contains("reason") ? (*frame)["reason"] : Json());
    }
}

// ---------------------------------------------------------------------------------------
// FolderSink

std::shared_ptr<FolderSink> FolderSink::open(const QString& folder, const QString& name)
{
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral("."))) return nullptr;
    const QFileInfo info(name);
    const QString base = info.completeBaseName();
    const QString ext = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
    std::shared_ptr<FolderSink> sink(new FolderSink);
    for (int n = 0; n < 1000; ++n) {
        const QString candidate = dir.filePath(n == 0 ? name : QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(ext));
        if (QFileInfo::exists(candidate)) continue;
        auto file = std::make_unique<QFile>(candidate + QStringLiteral(".part"));
        if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) continue;
        sink->m_file = std::move(file);
        sink->m_final = candidate;
        return sink;
    }
    return nullptr;
}

FolderSink::~FolderSink()
{
    if (m_file && m_file->isOpen()) {
        m_file->close();
        m_file->remove();
    }
}

void FolderSink::add(const QByteArray& bytes, std::function<void(bool)> done)
{
    done(m_file && m_file->isOpen() && m_file->write(bytes) == bytes.size());
}

void FolderSink::close(std::function<void(bool, std::optional<QString>)> done)
{
    if (!m_file || !m_file->isOpen() || !m_file->flush()) return done(false, std::nullopt);
    m_file->close();
    // rename never replaces: a file that took the name meanwhile makes this fail.
    if (!QFile::rename(m_file->fileName(), m_final)) {
        m_file->remove();
        return done(false, std::nullopt);
    }
    done(true, m_final);
}

void FolderSink::abort(std::function<void()> done)
{
    if (m_file) {
        m_file->close();
        m_file->remove();
    }
    done();
}

// ---------------------------------------------------------------------------------------
// ChannelEnd

ChannelEnd::ChannelEnd(std::shared_ptr<rtc::DataChannel> channel, bool fileLink, QString receiveFolder,
                       std::function<void()> onChange)
    : m_channel(std::move(channel)), m_onChange(std::move(onChange))
{
    if (fileLink) {
        FileLink::Callbacks cb;
        cb.sendText = [this](const std::string& text) { return m_channel->sendText(text); };
        cb.sendBinary = [this](const QByteArray& bytes) { return m_channel->sendBinary(bytes); };
        cb.bufferedAmount = [this] { return static_cast<int64_t>(m_channel->bufferedAmount()); };
        cb.openSink = [receiveFolder](const QString& name, int64_t, std::function<void(std::shared_ptr<TransferSink>)> done) {
            done(receiveFolder.isEmpty() ? nullptr : FolderSink::open(receiveFolder, name));
        };
        cb.onUpdate = [this](const TransferPtr& t) {
            if (!t->running() && std::find(finished.begin(), finished.end(), t) == finished.end()) finished.push_back(t);
            if (m_onChange) m_onChange();
        };
        m_link = std::make_unique<FileLink>(std::move(cb));
        m_channel->setBufferedAmountLowThreshold(FileLink::kMaxBufferedBytes);
        m_channel->onBufferedAmountLow = [this] { m_link->bufferedAmountLow(); };
    }
    m_channel->onText = [this](const std::string& text) {
        if (m_link && m_link->onText(text)) return;
        texts.push_back(text);
        if (m_onChange) m_onChange();
    };
    m_channel->onBinary = [this](const QByteArray& bytes) {
        if (m_link) return m_link->onBinary(bytes);
        binaries.push_back(bytes);
        if (m_onChange) m_onChange();
    };
    m_channel->onOpen = [this] { markOpen(); };
    m_channel->onClose = [this] {
        m_open = false;
        if (m_link) m_link->close();
        if (m_onChange) m_onChange();
    };
}

ChannelEnd::~ChannelEnd()
{
    m_channel->onText = nullptr;
    m_channel->onBinary = nullptr;
    m_channel->onOpen = nullptr;
    m_channel->onClose = nullptr;
    m_channel->onBufferedAmountLow = nullptr;
    if (m_link) m_link->close();
}

void ChannelEnd::markOpen()
{
    m_open = true;
    if (m_onChange) m_onChange();
}

TransferPtr ChannelEnd::sendFile(const QString& path, std::function<void(const TransferPtr&)> done)
{
    if (!m_link) return nullptr;
    const QFileInfo info(path);
    return m_link->send(info.fileName(), info.size(), fileChunks(path), std::move(done));
}

// ---------------------------------------------------------------------------------------
// PeerEnd

PeerEnd::PeerEnd(rtc::RtcFactory& factory, EndOptions options, QObject* parent)
    : QObject(parent), m_factory(factory), m_options(std::move(options))
{
    m_socket.onOpen = [this] {
        notify();
        onSocketOpen();
    };
    m_socket.onSignal = [this](const Json& data) { onSignal(data); };
    m_socket.onEnd = [this](const Json&) {
        stop(false);
    };
    m_socket.onClosed = [this](const QString& why) {
        if (!m_ended) m_error = "socket " + why.toStdString();
        m_ended = true;
        notify();
    };
}

PeerEnd::~PeerEnd()
{
    m_channels.clear();
    m_peer.reset();
}

void PeerEnd::start(const QUrl& url)
{
    m_socket.open(url);
}

void PeerEnd::stop(bool sendEnd)
{
    if (m_ended) return;
    m_ended = true;
    if (sendEnd && m_socket.isOpen()) m_socket.sendEnd();
    for (auto& [label, end] : m_channels)
        if (end->link()) end->link()->close();
    if (m_peer) m_peer->close();
    m_socket.close();
    notify();
}

ChannelEnd* PeerEnd::channel(const std::string& label) const
{
    const auto it = m_channels.find(label);
    return it == m_channels.end() ? nullptr : it->second.get();
}

uint64_t PeerEnd::videoFrames() const
{
    uint64_t n = 0;
    for (auto* r : m_video) n += r->frameCount();
    return n;
}

QImage PeerEnd::lastFrame() const
{
    return m_video.empty() ? QImage() : m_video.back()->frame();
}

void PeerEnd::fail(const std::string& error)
{
    m_error = error;
    qWarning("peer: %s", error.c_str());
    notify();
}

void PeerEnd::createPeer()
{
    m_peer = m_factory.createPeerConnection({m_options.iceServers, m_options.playRemoteAudio});
    m_peer->onIceCandidate = [this](const rtc::IceCandidate& c) {
        Json ice{{"candidate", c.candidate},
                 {"sdpMid", c.sdpMid ? Json(*c.sdpMid) : Json()},
                 {"sdpMLineIndex", c.sdpMLineIndex ? Json(*c.sdpMLineIndex) : Json()}};
        m_socket.sendSignal(Json{{"ice", ice}});
    };
    m_peer->onDataChannel = [this](std::shared_ptr<rtc::DataChannel> ch) { adoptChannel(std::move(ch), true); };
    m_peer->onConnectionState = [this](rtc::ConnectionState s) {
        m_state = s;
        notify();
    };
    m_peer->onRemoteTrack = [this](rtc::MediaKind kind, rtc::VideoRenderer* renderer) {
        if (kind == rtc::MediaKind::Audio) {
            ++m_audioTracks;
        } else if (renderer) {
            m_video.push_back(renderer);
            connect(renderer, &rtc::VideoRenderer::frameChanged, this, [this] {
                if (!m_firstFrameMs) m_firstFrameMs = QDateTime::currentMSecsSinceEpoch();
                notify();
            });
        }
        notify();
    };
}

void PeerEnd::adoptChannel(std::shared_ptr<rtc::DataChannel> channel, bool open)
{
    const std::string label = channel->label();
    const bool files = !m_options.fileChannel.empty() && label == m_options.fileChannel;
    auto end = std::make_unique<ChannelEnd>(std::move(channel), files, m_options.receiveFolder, [this] { notify(); });
    if (open) end->markOpen();
    m_channels[label] = std::move(end);
    notify();
}

void PeerEnd::remoteDescriptionSet()
{
    m_remoteSet = true;
    auto pending = std::move(m_pendingIce);
    m_pendingIce.clear();
    for (const auto& c : pending) m_peer->addIceCandidate(c);
    notify();
}

void PeerEnd::onSignal(const Json& data)
{
    if (auto sdp = data.find("sdp"); sdp != data.end() && sdp->is_object()) {
        const auto type = sdp->find("type");
        const auto text = sdp->find("sdp");
        if (type != sdp->end() && type->is_string() && text != sdp->end() && text->is_string())
            onSdp(type->get<std::string>(), text->get<std::string>());
    }
    if (auto ice = data.find("ice"); ice != data.end() && ice->is_object()) {
        const auto cand = ice->find("candidate");
        if (cand == ice->end() || !cand->is_string()) return;
        rtc::IceCandidate c;
        c.candidate = cand->get<std::string>();
        if (auto mid = ice->find("sdpMid"); mid != ice->end() && mid->is_string()) c.sdpMid = mid->get<std::string>();
        if (auto idx = ice->find("sdpMLineIndex"); idx != ice->end() && idx->is_number_integer())
            c.sdpMLineIndex = static_cast<int>(idx->get<int64_t>());
        if (m_remoteSet && m_peer) m_peer->addIceCandidate(c);
        else m_pendingIce.push_back(std::move(c));
    }
}

}  // namespace wdn::peer
