#pragma once
// What the end-to-end tests on an X server share: the agent paired with the stand-in backend,
// what the child's speakers play, the app's buttons found by their colour, and the fixture of
// the call tests. Include it last: the X11 headers it brings define names Qt uses.

#include "support.h"
#include "ui_process.h"

#include "wdn/json.h"
#include "wdn/testing/pulse_daemon.h"
#include "wdn/testing/qt_wait.h"

#include <QImage>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "x_desktop.h"

namespace wdn::agent::test {

using ::wdn::test::pause;
using Pulse = ::wdn::test::PulseDaemon;

// Pairs the agent through its inbox with a code from the stand-in, for child (else the
// stand-in's own child); each step may take stepMs, the agent's first status statusMs.
inline void pairAgent(StandIn& be, const DataFolder& data, const std::optional<QString>& child = {}, int stepMs = 10'000,
                      int statusMs = 10'000)
{
    ASSERT_TRUE(waitUntil([&] { return data.status().has_value(); }, statusMs));
    const QString code = child ? be.backend.issuePairingCode(*child) : be.backend.issuePairingCode();
    data.inboxJson("pair-1-0.json", Json{{"code", code.toStdString()}, {"name", "Mac"}});
    ASSERT_TRUE(waitUntil([&] { return data.result("pair-1-0").has_value(); }, stepMs));
    ASSERT_EQ(data.result("pair-1-0")->value("ok", false), true);
    ASSERT_TRUE(waitUntil([&] { return be.backend.openSockets() == 1; }, stepMs));
}

// The middle of the first horizontal run of at least minRun pixels of exactly this colour inside
// area, at or below fromY; the point lies `below` pixels under the run, inside the button.
inline std::optional<QPoint> colourRun(const QImage& img, const QRect& area, QRgb rgb, int fromY = -1, int minRun = 30,
                                       int below = 8)
{
    for (int y = std::max(area.top(), fromY); y <= area.bottom() && y < img.height(); y += 2) {
        int run = 0;
        for (int x = area.left(); x <= area.right() && x < img.width(); ++x) {
            run = (img.pixel(x, y) & 0xffffff) == rgb ? run + 1 : 0;
            if (run == minRun) {
                int end = x;
                while (end + 1 < img.width() && (img.pixel(end + 1, y) & 0xffffff) == rgb) ++end;
                return QPoint((x - minRun + 1 + end) / 2, y + below);
            }
        }
    }
    return std::nullopt;
}

// The filled button's colour family: the theme's blue.
inline bool isPrimary(QRgb p) { return qBlue(p) > 180 && qRed(p) < 110 && qGreen(p) > 100 && qGreen(p) < 175; }

// How many distinct colours a rectangle shows (a peer's test picture shows many).
inline int colours(const QImage& img, const QRect& r)
{
    std::set<QRgb> seen;
    for (int y = r.top(); y < r.bottom(); y += 6)
        for (int x = r.left(); x < r.right(); x += 6) seen.insert(img.pixel(x, y) & 0xf0f0f0);
    return static_cast<int>(seen.size());
}

// The calls end to end: the stand-in backend, the real agent and the real UI, with a
// PulseAudio daemon of the test's own (its 880 Hz tone is the child's microphone) and a test
// source as the camera.
class CallE2EFixture : public ::testing::Test {
protected:
    static constexpr QRgb kGreen = 0x2e7d32;
    static constexpr QRgb kRed = 0xc62828;

    // Skips without an X server or PulseAudio; otherwise the agent runs, paired for child.
    void startPairedAgent(const std::optional<QString>& child = {})
    {
        if (!desktop.d) GTEST_SKIP() << "no X server";
        if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio: " << pulse.error().toStdString();
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(recordings.isValid());
        agent = std::make_unique<AgentProcess>(data);
        pairAgent(be, data, child, 20'000);
    }

    void startUi(bool background)
    {
        QProcessEnvironment extra = pulse.environment(QProcessEnvironment());
        extra.insert("WDN_TEST_SOURCES", "camera");
        extra.insert("LANG", "en_US.UTF-8");
        ui = std::make_unique<UiProcess>(data, home.path(), extra, background);
        ASSERT_TRUE(ui->running());
    }

    std::optional<QRect> windowRect() const { return desktop.windowRect(ui->pid()); }

    // Clicks what find locates on the window, again until done says it worked.
    bool clickUntil(const std::function<std::optional<QPoint>(const QImage&, const QRect&)>& find,
                    const std::function<bool()>& done, int timeoutMs = 20'000)
    {
        return waitUntil([&] {
            const auto r = windowRect();
            if (!r) return false;
            const auto p = find(desktop.grab(), *r);
            if (!p) return false;
            desktop.click(*p);
            return waitUntil(done, 1'500);
        }, timeoutMs);
    }

    // What the child's output plays over the next ms milliseconds, measured from its first sound
    // on, in one recording: a late start or a click in the playback shows in the measure.
    Pulse::Measure listenFromFirstSound(const QString& name, int ms)
    {
        return pulse.listen(recordings.filePath(name), ms, {"silence", "1", "0.02", "1%"}).value_or(Pulse::Measure{});
    }

    xtest::Desktop desktop;
    Pulse pulse{880};
    QTemporaryDir recordings;
    StandIn be;
    DataFolder data{be.origin()};
    QTemporaryDir home;
    std::unique_ptr<AgentProcess> agent;
    std::unique_ptr<UiProcess> ui;
};

}  // namespace wdn::agent::test
