#include "wdn/platform/volume_control.h"

#include <QStringList>

namespace wdn::platform {

namespace {

const QString kOsascript = QStringLiteral("/usr/bin/osascript");

QString failure(const QString& program, const ProcessResult& r)
{
    if (!r.started) return program + QStringLiteral(" could not be run");
    if (r.timedOut) return program + QStringLiteral(" timed out");
    QString text = program + QStringLiteral(" exited with ") + QString::number(r.exitCode);
    const QString err = QString::fromUtf8(r.stdErr).trimmed();
    if (!err.isEmpty()) text += QStringLiteral(": ") + err;
    return text;
}

class MacVolumeControl : public VolumeControl {
public:
    explicit MacVolumeControl(ProcessRunner& runner) : m_runner(runner) {}

    void read(ReadDone done) override
    {
        const QStringList args{QStringLiteral("-e"), QStringLiteral("set s to get volume settings"), QStringLiteral("-e"),
                               QStringLiteral("return ((output muted of s) as text) & \";\" & ((output volume of s) as text)")};
        m_runner.runAsync(kOsascript, args, kVolumeToolTimeoutMs, [done = std::move(done)](const ProcessResult& r) {
            if (!r.ok()) return done(std::nullopt, failure(QStringLiteral("osascript"), r));
            done(parseMacVolume(QString::fromUtf8(r.stdOut)), {});
        });
    }

    void write(int percent, bool muted, WriteDone done) override
    {
        const QString line = QStringLiteral("set volume output volume %1 %2 output muted")
                                 .arg(percent)
                                 .arg(muted ? QStringLiteral("with") : QStringLiteral("without"));
        m_runner.runAsync(kOsascript, {QStringLiteral("-e"), line}, kVolumeToolTimeoutMs,
                          [done = std::move(done)](const ProcessResult& r) {
                              done(r.ok() ? QString() : failure(QStringLiteral("osascript"), r));
                          });
    }

private:
    ProcessRunner& m_runner;
};

}  // namespace

VolumeSetting parseMacVolume(const QString& output)
{
    const QStringList parts = output.trimmed().split(QLatin1Char(';'));
    VolumeSetting s;
    s.muted = parts.value(0) == QStringLiteral("true");
    double percent = 50;
    if (parts.size() >= 2) {
        bool ok = false;
        const double v = parts[1].trimmed().toDouble(&ok);
        if (ok) percent = v;
    }
    s.level = percent / 100.0;
    return s;
}

std::unique_ptr<VolumeControl> makeMacVolumeControl(ProcessRunner& runner)
{
    return std::make_unique<MacVolumeControl>(runner);
}

VolumeControl& systemVolumeControl()
{
#ifdef __APPLE__
    static auto control = makeMacVolumeControl(systemProcessRunner());
#else
    static auto control = makePulseVolumeControl(systemProcessRunner());
#endif
    return *control;
}

}  // namespace wdn::platform
