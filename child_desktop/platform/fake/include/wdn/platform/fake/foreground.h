#pragma once
#include "wdn/platform/foreground_probe.h"
#include "wdn/platform/screen_grabber.h"

#include <QFile>
#include <QTimer>

namespace wdn::platform::fake {

class FakeForegroundProbe : public ForegroundProbe {
public:
    std::optional<std::string> front;
    std::vector<std::string> apps;
    int frontCalls = 0, listCalls = 0;

    void frontmost(FrontDone done) override
    {
        ++frontCalls;
        QTimer::singleShot(0, [done = std::move(done), v = front] { done(v); });
    }
    void openApps(ListDone done) override
    {
        ++listCalls;
        QTimer::singleShot(0, [done = std::move(done), v = apps] { done(v); });
    }
};

// Writes the scripted bytes (a failure when there are none) and records what it was asked.
class FakeScreenGrabber : public ScreenGrabber {
public:
    QByteArray bytes = "jpeg";
    struct Call {
        QString path;
        int maxSide = 0, quality = 0;
    };
    std::vector<Call> calls;
    // When set, the grab waits until release() is called.
    bool hold = false;
    std::function<void()> pending;

    void grabJpeg(const QString& path, int maxSide, int quality, std::function<void(bool)> done) override
    {
        calls.push_back({path, maxSide, quality});
        auto finish = [this, path, done = std::move(done)] {
            bool ok = false;
            if (!bytes.isEmpty()) {
                QFile f(path);
                ok = f.open(QIODevice::NewOnly) && f.write(bytes) == bytes.size();
            }
            done(ok);
        };
        if (hold) pending = finish;
        else QTimer::singleShot(0, finish);
    }
    void release()
    {
        auto p = std::move(pending);
        pending = nullptr;
        if (p) p();
    }
};

}  // namespace wdn::platform::fake
