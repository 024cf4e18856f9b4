#pragma once
// The in-process channel hub between the shell and the UI code: a call names a channel and a
// method and gets exactly one answer (a value, an error or not-implemented), always delivered
// later on the hub's (main) thread, never inside the call itself.

#include "wdn/json.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QWidget;

namespace wdn::platform {

class WindowController;

struct ChannelResult {
    enum class Kind { Value, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    Json value;           // the answer; for an error, its details
    std::string code;     // error code
    std::string message;  // error text

    bool isValue() const { return kind == Kind::Value; }
    bool isError() const { return kind == Kind::Error; }
    bool isNotImplemented() const { return kind == Kind::NotImplemented; }

    static ChannelResult ofValue(Json v);
    static ChannelResult ofError(std::string code, std::string message, Json details = nullptr);
    static ChannelResult notImplemented();
};

struct MethodCall {
    std::string method;
    Json argument;  // null when the call has none
};

class ChannelHub;

// A handler's way to answer one call. Copies share the call: the first answer counts and
// later ones are dropped. Any thread may answer; the caller hears it on the hub's thread.
// When the last copy goes unanswered the caller gets the error "no_answer", so no caller
// waits for ever.
class Reply {
public:
    void value(Json v) const;
    void error(std::string code, std::string message, Json details = nullptr) const;
    void notImplemented() const;
    void send(ChannelResult result) const;
    bool answered() const;

private:
    friend class ChannelHub;
    struct State;
    explicit Reply(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

class ChannelHub : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const MethodCall&, Reply)>;
    using Done = std::function<void(const ChannelResult&)>;

    explicit ChannelHub(QObject* parent = nullptr);
    ~ChannelHub() override;

    // Registers (or, with an empty handler, removes) the handler of a channel.
    void setHandler(const std::string& channel, Handler handler);
    bool hasChannel(const std::string& channel) const;

    // Calls a method; done runs exactly once, on the hub's thread, after invoke has returned.
    // Safe from any thread.
    void invoke(const std::string& channel, const std::string& method, Json argument, Done done);

    // The window the UI is shown in and the view it builds its root into; none in host mode.
    void attachWindow(WindowController* window, QWidget* view);
    WindowController* window() const { return m_window; }
    QWidget* view() const;

private:
    void dispatch(const std::string& channel, MethodCall call, Reply reply);

    std::map<std::string, Handler> m_handlers;
    WindowController* m_window = nullptr;
    QPointer<QWidget> m_view;
};

}  // namespace wdn::platform
