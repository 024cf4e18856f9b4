#pragma once
// The real wdn_agent, paired with the stand-in backend: the device exists there and its record
// is on disk, so the agent goes straight to its loop.
#include "inbox.h"
#include "support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace wdn::agent::test {

struct PairedAgent {
    StandIn be;
    DataFolder data{be.origin()};
    dev::Device& device = be.backend.addDevice(QStringLiteral("Bé Na"));
    std::unique_ptr<AgentProcess> agent;

    explicit PairedAgent(int tickMs = 500)
    {
        DeviceConfig cfg;
        cfg.deviceId = device.id.toStdString();
        cfg.token = device.token.toStdString();
        cfg.childName = "Bé Na";
        writePrivateJson(data.paths().config(), cfg.toJson());
        start(tickMs);
    }
    void start(int tickMs = 500)
    {
        agent = std::make_unique<AgentProcess>(data, tickMs);
        EXPECT_TRUE(waitUntil([&] { return be.backend.openSockets() == 1; }));
    }
    void stop()
    {
        agent->terminate();
        EXPECT_TRUE(waitUntil([&] { return be.backend.openSockets() == 0; }));
    }
    QString sharedPath(const QString& name) const { return data.paths().shared + QLatin1Char('/') + name; }
    std::optional<Json> shared(const QString& name) const { return readJsonObject(sharedPath(name)); }
    // Waits until the shared file exists and pred holds for it.
    std::optional<Json> waitFor(const QString& name, const std::function<bool(const Json&)>& pred = {}, int ms = 10'000)
    {
        std::optional<Json> last;
        waitUntil([&] {
            last = shared(name);
            return last && (!pred || pred(*last));
        }, ms);
        return last && (!pred || pred(*last)) ? last : std::nullopt;
    }
    QByteArray log() const
    {
        QFile f(data.path() + QStringLiteral("/agent-errors.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    mode_t mode(const QString& name) const
    {
        struct stat st {};
        return ::stat(QFile::encodeName(sharedPath(name)).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
    }
};

}  // namespace wdn::agent::test
