#include "wdn/platform/channel_hub.h"

#include <QDebug>
#include <QMetaObject>
#include <QWidget>

#include <atomic>
#include <exception>

namespace wdn::platform {

ChannelResult ChannelResult::ofValue(Json v)
{
    ChannelResult r;
    r.kind = Kind::Value;
    r.value = std::move(v);
    return r;
}

ChannelResult ChannelResult::ofError(std::string code, std::string message, Json details)
{
    ChannelResult r;
    r.kind = Kind::Error;
    r.code = std::move(code);
    r.message = std::move(message);
    r.value = std::move(details);
    return r;
}

ChannelResult ChannelResult::notImplemented() { return ChannelResult{}; }

struct Reply::State {
    QPointer<ChannelHub> hub;
    ChannelHub::Done done;
    std::atomic<bool> answered{false};

    void deliver(ChannelResult result)
    {
        if (answered.exchange(true)) return;
        ChannelHub* target = hub.data();
        if (!target || !done) return;
        QMetaObject::invokeMethod(
            target, [done = std::move(done), result = std::move(result)] { done(result); },
            Qt::QueuedConnection);
    }

    ~State() { deliver(ChannelResult::ofError("no_answer", "the handler dropped the call")); }
};

void Reply::send(ChannelResult result) const { m_state->deliver(std::move(result)); }
void Reply::value(Json v) const { send(ChannelResult::ofValue(std::move(v))); }
void Reply::error(std::string code, std::string message, Json details) const
{
    send(ChannelResult::ofError(std::move(code), std::move(message), std::move(details)));
}
void Reply::notImplemented() const { send(ChannelResult::notImplemented()); }
bool Reply::answered() const { return m_state->answered.load(); }

ChannelHub::ChannelHub(QObject* parent) : QObject(parent) {}
ChannelHub::~ChannelHub() = default;

void ChannelHub::setHandler(const std::string& channel, Handler handler)
{
    if (handler)
        m_handlers[channel] = std::move(handler);
    else
        m_handlers.erase(channel);
}

bool ChannelHub::hasChannel(const std::string& channel) const { return m_handlers.count(channel) != 0; }

void ChannelHub::invoke(const std::string& channel, const std::string& method, Json argument, Done done)
{
    auto state = std::make_shared<Reply::State>();
    state->hub = this;
    state->done = std::move(done);
    Reply reply(std::move(state));
    // Handlers run from the event loop too, so a caller never sees its handler run inside invoke.
    QMetaObject::invokeMethod(
        this,
        [this, channel, call = MethodCall{method, std::move(argument)}, reply]() mutable {
            dispatch(channel, std::move(call), std::move(reply));
        },
        Qt::QueuedConnection);
}

void ChannelHub::dispatch(const std::string& channel, MethodCall call, Reply reply)
{
    auto it = m_handlers.find(channel);
    if (it == m_handlers.end()) {
        reply.notImplemented();
        return;
    }
    // Copy: a handler may replace itself.
    Handler handler = it->second;
    try {
        handler(call, reply);
    } catch (const std::exception& e) {
        qWarning().noquote() << "channel" << QString::fromStdString(channel) << "method"
                             << QString::fromStdString(call.method) << "failed:" << e.what();
        reply.error("error", e.what());
    }
}

void ChannelHub::attachWindow(WindowController* window, QWidget* view)
{
    m_window = window;
    m_view = view;
}

QWidget* ChannelHub::view() const { return m_view.data(); }

}  // namespace wdn::platform
