// The "ctl" channel of a remote-control session: screens, quality, clipboard both ways, file
// pick requests and permission repair, the 1.2 s tick, and the input channel.
#include "remote/remote_control.h"

#include <QString>

namespace wdn::ui {

void RemoteControl::onInput(const std::string& text)
{
    if (!m_injector) return;
    const auto message = json::parseObject(text);
    if (!message) return;
    const auto event = RemoteInput::fromJson(*message);
    if (!event) return;
    try {
        m_injector->handle(*event);
    } catch (...) {
        // An event the system refuses is dropped like a malformed one.
    }
}

void RemoteControl::openCtl(std::shared_ptr<rtc::DataChannel> channel)
{
    m_ctl = channel;
    m_ctlOpened = false;
    rtc::DataChannel* ch = channel.get();
    FileLink::Callbacks cb;
    cb.sendText = [ch](const std::string& text) { return ch->sendText(text); };
    cb.sendBinary = [ch](const QByteArray& bytes) { return ch->sendBinary(bytes); };
    cb.bufferedAmount = [ch] { return static_cast<int64_t>(ch->bufferedAmount()); };
    std::weak_ptr<bool> alive = aliveToken();
    // A link that outlives its session (its last reports come while it closes) reports to no one.
    const uint64_t gen = generation();
    cb.openSink = [this, alive, gen](const QString& name, int64_t size, std::function<void(std::shared_ptr<TransferSink>)> done) {
        if (alive.expired() || !current(gen)) return done(nullptr);
        openSink(name, size, std::move(done));
    };
    cb.onUpdate = [this, alive, gen](const TransferPtr& t) {
        if (!alive.expired() && current(gen)) onTransfer(t);
    };
    if (m_link) m_link->close();
    m_link = std::make_unique<FileLink>(std::move(cb), *m_env.timers, *m_env.clock);
    FileLink* link = m_link.get();
    ch->setBufferedAmountLowThreshold(FileLink::kMaxBufferedBytes);
    ch->onBufferedAmountLow = [this, alive, link] {
        if (!alive.expired() && m_link.get() == link) link->bufferedAmountLow();
    };
    ch->onBinary = [this, alive, link](const QByteArray& bytes) {
        if (!alive.expired() && m_link.get() == link) link->onBinary(bytes);
    };
    ch->onText = [this, alive, link](const std::string& text) {
        if (alive.expired() || m_link.get() != link) return;
        if (link->onText(text)) return;
        const auto message = json::parseObject(text);
        if (!message) return;
        try {
            onCtl(*message);
        } catch (...) {
            // The channel stays usable whatever one message does.
        }
    };
    ch->onOpen = [this, alive, ch] {
        if (!alive.expired() && m_ctl.get() == ch) ctlOpened();
    };
    // A channel the parent opened arrives open.
    if (ch->state() == rtc::ChannelState::Open) ctlOpened();
}

void RemoteControl::ctlOpened()
{
    if (m_ctlOpened) return;
    m_ctlOpened = true;
    sendScreens();
    sendPerm();
    if (m_tickTimer) m_env.timers->cancel(m_tickTimer);
    std::weak_ptr<bool> alive = aliveToken();
    const uint64_t gen = generation();
    auto fire = std::make_shared<std::function<void()>>();
    *fire = [this, alive, gen, fire] {
        if (alive.expired() || !current(gen) || !m_ctl) return;
        // The next tick is armed first: a slow tick does not hold the ones after it.
        m_tickTimer = m_env.timers->start(kTickMs, *fire);
        tick();
    };
    m_tickTimer = m_env.timers->start(kTickMs, *fire);
}

bool RemoteControl::ctlSend(const Json& message)
{
    return m_ctl && m_ctl->state() == rtc::ChannelState::Open && m_ctl->sendText(json::dump(message));
}

void RemoteControl::sendScreens()
{
    Json list = Json::array();
    int position = 0;
    for (const auto& s : rtcFactory().screens()) {
        ++position;
        list.push_back(Json{{"id", s.id}, {"name", s.name.empty() ? std::to_string(position) : s.name}});
    }
    ctlSend(Json{{"t", "screens"}, {"list", list}, {"current", m_screenId ? Json(*m_screenId) : Json()}});
}

void RemoteControl::sendPerm(bool force)
{
    if (!m_perm) return;
    if (!force && m_perm == m_sentPerm) return;
    if (!force && !m_sentPerm && m_perm->screen && m_perm->ax) return;
    m_sentPerm = m_perm;
    ctlSend(Json{{"t", "perm"}, {"screen", m_perm->screen}, {"ax", m_perm->ax}});
}

bool RemoteControl::switchScreen(const std::optional<std::string>& id, bool force)
{
    if (!force && id == m_screenId) return true;
    if (!m_peer) return false;
    const auto previous = m_screenId;
    std::string error;
    const auto chosen = chooseScreen(id, &error);
    if (!chosen || !m_peer->setLocalSource(screenSource(chosen->id))) {
        // The previous capture stays on.
        m_screenId = previous;
        print(QStringLiteral("remote: ") +
              QString::fromStdString(error.empty() ? "không chụp được màn hình " + (chosen ? chosen->id : std::string()) : error));
        return false;
    }
    sendScreens();
    return true;
}

void RemoteControl::tick()
{
    const uint64_t gen = generation();
    std::weak_ptr<bool> alive = aliveToken();
    // 1. Permissions: re-read every 5th tick while one is missing.
    if (m_perm && (!m_perm->screen || !m_perm->ax)) {
        ++m_permTicks;
        if (m_permTicks % 5 == 0 && m_perms.status)
            m_perms.status([this, alive, gen](PermStatus perm) {
                if (alive.expired() || !current(gen)) return;
                m_perm = perm;
                sendPerm();
            });
    }
    // 2. The child's clipboard goes to the parent when it changed.
    if (const auto text = m_clipboard->text())
        if (*text != m_lastClip && text->size() <= kMaxClipUnits) {
            m_lastClip = *text;
            const std::string utf8 = text->toStdString();
            // A text larger than the channel's largest message is refused by it; said, not retried.
            if (!ctlSend(Json{{"t", "clip"}, {"text", utf8}}) && m_offer)
                log(QStringLiteral("phiên %1: không gửi được bộ nhớ tạm (%2 byte)")
                        .arg(QString::fromStdString(m_offer->sid))
                        .arg(utf8.size()));
        }
    // 3. Files that another process asked to send.
    readOutbox();
}

void RemoteControl::onCtl(const Json& message)
{
    const std::string t = message.contains("t") && message["t"].is_string() ? message["t"].get<std::string>() : "";
    const uint64_t gen = generation();
    std::weak_ptr<bool> alive = aliveToken();
    if (t == "screen") {
        const auto it = message.find("id");
        switchScreen(it != message.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt);
    } else if (t == "quality") {
        const std::string level = message.contains("level") ? json::textForm(message["level"]) : "null";
        if ((level != "low" && level != "auto" && level != "high") || level == m_quality) return;
        const int before = frameRateFor(m_quality);
        m_quality = level;
        if (frameRateFor(level) != before && m_screenId) switchScreen(m_screenId, true);
        applyQuality();
    } else if (t == "clip") {
        const auto it = message.find("text");
        if (it == message.end() || !it->is_string()) return;
        const QString text = QString::fromStdString(it->get<std::string>());
        if (text.size() > kMaxClipUnits) return;
        // Remembered first, so the next tick does not send it back.
        m_lastClip = text;
        m_clipboard->setText(text);
    } else if (t == "pick") {
        ++m_pickCount;
        writeBanner(true);
    } else if (t == "sas") {
        // Only the Windows injector knows the secure attention sequence.
    } else if (t == "permRelaunch") {
        const bool ok = m_perms.relaunchNow ? m_perms.relaunchNow() : false;
        ctlSend(Json{{"t", "permRelaunch"}, {"ok", ok}});
    } else if (t == "permReset") {
        auto afterStatus = [this, alive, gen](bool ok, PermStatus perm) {
            if (alive.expired() || !current(gen)) return;
            m_perm = perm;
            ctlSend(Json{{"t", "permReset"}, {"ok", ok}});
            sendPerm(true);
        };
        auto afterReset = [this, alive, afterStatus](bool ok) {
            if (alive.expired()) return;
            if (m_perms.status) m_perms.status([afterStatus, ok](PermStatus p) { afterStatus(ok, p); });
            else afterStatus(ok, PermStatus{});
        };
        if (m_perms.resetStale) m_perms.resetStale(afterReset);
        else afterReset(false);
    }
}

}  // namespace wdn::ui
