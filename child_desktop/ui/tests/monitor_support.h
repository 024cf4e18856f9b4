#pragma once
// Test support for the permission helper and the monitors: a scripted shell channel, a loop
// that lets queued answers arrive, and a writer that keeps the reports in memory.

#include "wdn/json.h"
#include "wdn/platform/channel_hub.h"

#include <QCoreApplication>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wdn::ui::test {

// Delivers everything queued on the event loop (channel answers, fake process results).
inline void settle()
{
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// One channel of the hub answering from a table: method -> answer. A method without an entry
// gets not-implemented; an answer function may hold the reply to answer later, or never.
struct ScriptedChannel {
    using Answer = std::function<void(const platform::MethodCall&, platform::Reply)>;
    std::map<std::string, Answer> answers;
    std::vector<platform::MethodCall> calls;

    void install(platform::ChannelHub& hub, const std::string& channel)
    {
        hub.setHandler(channel, [this](const platform::MethodCall& call, platform::Reply reply) {
            calls.push_back(call);
            const auto it = answers.find(call.method);
            if (it == answers.end()) reply.notImplemented();
            else it->second(call, reply);
        });
    }
    void value(const std::string& method, Json v)
    {
        answers[method] = [v](const platform::MethodCall&, platform::Reply r) { r.value(v); };
    }
    void error(const std::string& method)
    {
        answers[method] = [](const platform::MethodCall&, platform::Reply r) { r.error("failed", "scripted"); };
    }
    std::vector<std::string> methods() const
    {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.method);
        return out;
    }
    // The calls of one method with their arguments.
    std::vector<Json> argumentsOf(const std::string& method) const
    {
        std::vector<Json> out;
        for (const auto& c : calls)
            if (c.method == method) out.push_back(c.argument);
        return out;
    }
};

// Reports kept in memory, in the order written.
struct Reports {
    std::vector<std::pair<QString, Json>> written;
    std::function<void(const QString&, const Json&)> writer()
    {
        return [this](const QString& name, const Json& report) { written.emplace_back(name, report); };
    }
    std::vector<Json> of(const QString& name) const
    {
        std::vector<Json> out;
        for (const auto& [n, r] : written)
            if (n == name) out.push_back(r);
        return out;
    }
};

}  // namespace wdn::ui::test
