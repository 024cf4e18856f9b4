// The default PulseAudio sink through "pactl" (PipeWire's PulseAudio server answers it too).
#include "wdn/platform/volume_control.h"

#include <QRegularExpression>

namespace wdn::platform {

namespace {

const QString kPactl = QStringLiteral("pactl");
const QString kSink = QStringLiteral("@DEFAULT_SINK@");

QString failure(const ProcessResult& r)
{
    if (!r.started) return QStringLiteral("pactl could not be run");
    if (r.timedOut) return QStringLiteral("pactl timed out");
    QString text = QStringLiteral("pactl exited with ") + QString::number(r.exitCode);
    const QString err = QString::fromUtf8(r.stdErr).trimmed();
    if (!err.isEmpty()) text += QStringLiteral(": ") + err;
    return text;
}

class PulseVolumeControl : public VolumeControl {
public:
    explicit PulseVolumeControl(ProcessRunner& runner) : m_runner(runner) {}

    void read(ReadDone done) override
    {
        ProcessRunner& runner = m_runner;
        runner.runAsync(kPactl, {QStringLiteral("get-sink-mute"), kSink}, kVolumeToolTimeoutMs,
                        [&runner, done = std::move(done)](const ProcessResult& mute) mutable {
                            if (!mute.ok()) return done(std::nullopt, failure(mute));
                            const QString muteText = QString::fromUtf8(mute.stdOut);
                            runner.runAsync(kPactl, {QStringLiteral("get-sink-volume"), kSink}, kVolumeToolTimeoutMs,
                                            [muteText, done = std::move(done)](const ProcessResult& volume) {
                                                if (!volume.ok()) return done(std::nullopt, failure(volume));
                                                done(parsePulseVolume(QString::fromUtf8(volume.stdOut), muteText), {});
                                            });
                        });
    }

    void write(int percent, bool muted, WriteDone done) override
    {
        ProcessRunner& runner = m_runner;
        runner.runAsync(kPactl, {QStringLiteral("set-sink-volume"), kSink, QString::number(percent) + QLatin1Char('%')},
                        kVolumeToolTimeoutMs, [&runner, muted, done = std::move(done)](const ProcessResult& r) mutable {
                            if (!r.ok()) return done(failure(r));
                            runner.runAsync(kPactl,
                                            {QStringLiteral("set-sink-mute"), kSink,
                                             muted ? QStringLiteral("1") : QStringLiteral("0")},
                                            kVolumeToolTimeoutMs, [done = std::move(done)](const ProcessResult& r) {
                                                done(r.ok() ? QString() : failure(r));
                                            });
                        });
    }

private:
    ProcessRunner& m_runner;
};

}  // namespace

VolumeSetting parsePulseVolume(const QString& volumeOutput, const QString& muteOutput)
{
    VolumeSetting s;
    static const QRegularExpression muteRe(QStringLiteral("Mute:\\s*(yes|no)"));
    const auto m = muteRe.match(muteOutput);
    s.muted = m.hasMatch() && m.captured(1) == QStringLiteral("yes");
    // Only the "Volume:" line: the balance line that follows carries no percentage.
    static const QRegularExpression percentRe(QStringLiteral("(\\d+)%"));
    double sum = 0;
    int n = 0;
    for (auto it = percentRe.globalMatch(volumeOutput); it.hasNext();) {
        sum += it.next().captured(1).toDouble();
        ++n;
    }
    s.level = (n ? sum / n : 50.0) / 100.0;
    return s;
}

std::unique_ptr<VolumeControl> makePulseVolumeControl(ProcessRunner& runner)
{
    return std::make_unique<PulseVolumeControl>(runner);
}

}  // namespace wdn::platform
