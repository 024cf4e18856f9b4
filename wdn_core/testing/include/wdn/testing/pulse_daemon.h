#pragma once
// A private PulseAudio daemon for tests that need sound: its own runtime folder and socket, a
// null sink as the default output ("wdn_speakers", recorded from its monitor) and a tone as the
// default input (the monitor of a second null sink, "wdn_mic", that a sine generator plays
// into), so nothing touches a system sound service. While it runs, this process and the
// processes it starts (environment()) talk to it.

#include "wdn/testing/qt_wait.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <optional>

namespace wdn::test {

class PulseDaemon {
public:
    static constexpr char kSink[] = "wdn_speakers";
    static constexpr char kMicSink[] = "wdn_mic";
    // The microphone. Not the daemon's sine source: GStreamer's pulsesrc gets a buffer or two
    // from it and then nothing, while a monitor delivers at the normal pace.
    static constexpr char kSource[] = "wdn_mic.monitor";

    // micToneHz: the frequency the default input gives.
    explicit PulseDaemon(int micToneHz = 660)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
            m_error = QStringLiteral("pulseaudio or pactl is not installed");
            return;
        }
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("no temporary folder");
            return;
        }
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_socket = m_dir.filePath(QStringLiteral("native"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.filePath(QStringLiteral("pulse")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        m_daemon.setProcessEnvironment(env);
        m_daemon.setProgram(QStringLiteral("pulseaudio"));
        m_daemon.setArguments({QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                               QStringLiteral("--disable-shm=yes"), QStringLiteral("--use-pid-file=no"),
                               QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error"),
                               QStringLiteral("-L"),
                               QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + m_socket,
                               QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=") + kSink,
                               QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=") + kMicSink,
                               QStringLiteral("-L"),
                               QStringLiteral("module-sine sink=%1 frequency=%2").arg(kMicSink).arg(micToneHz)});
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start();
        if (!m_daemon.waitForStarted(5'000)) {
            m_error = QStringLiteral("pulseaudio did not start");
            return;
        }
        m_oldServer = qEnvironmentVariableIsSet("PULSE_SERVER") ? std::optional(qgetenv("PULSE_SERVER")) : std::nullopt;
        qputenv("PULSE_SERVER", server().toUtf8());
        for (int i = 0; i < 100; ++i) {
            if (pactl({QStringLiteral("info")}).has_value()) {
                pactl({QStringLiteral("set-default-sink"), kSink});
                pactl({QStringLiteral("set-default-source"), kSource});
                m_ready = true;
                return;
            }
            if (m_daemon.state() == QProcess::NotRunning) break;
            QThread::msleep(50);
        }
        m_error = QStringLiteral("pulseaudio did not answer");
    }

    ~PulseDaemon()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(3'000)) {
                m_daemon.kill();
                m_daemon.waitForFinished(2'000);
            }
        }
        if (m_ready || m_oldServer) {
            if (m_oldServer) qputenv("PULSE_SERVER", *m_oldServer);
            else qunsetenv("PULSE_SERVER");
        }
    }

    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    bool ready() const { return m_ready; }
    QString error() const { return m_error; }
    QString server() const { return QStringLiteral("unix:") + m_socket; }
    // The environment for a process that should play and record here.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const
    {
        base.insert(QStringLiteral("PULSE_SERVER"), server());
        return base;
    }

    // Runs pactl against this daemon; its output, or none when it failed.
    std::optional<QString> pactl(const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral("pactl"), args);
        if (!p.waitForFinished(5'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            p.kill();
            p.waitForFinished(1'000);
            return std::nullopt;
        }
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // The default sink's volume in percent (mean of the channels) and mute state.
    std::optional<int> sinkPercent() const
    {
        const auto out = pactl({QStringLiteral("get-sink-volume"), kSink});
        if (!out) return std::nullopt;
        static const QRegularExpression re(QStringLiteral("(\\d+)%"));
        int sum = 0, n = 0;
        for (auto it = re.globalMatch(*out); it.hasNext(); ++n) sum += it.next().captured(1).toInt();
        if (!n) return std::nullopt;
        return (sum + n / 2) / n;
    }
    std::optional<bool> sinkMuted() const
    {
        const auto out = pactl({QStringLiteral("get-sink-mute"), kSink});
        if (!out) return std::nullopt;
        return out->contains(QStringLiteral("yes"));
    }
    bool setSink(int percent, bool muted) const
    {
        return pactl({QStringLiteral("set-sink-volume"), kSink, QString::number(percent) + QLatin1Char('%')}) &&
               pactl({QStringLiteral("set-sink-mute"), kSink, muted ? QStringLiteral("1") : QStringLiteral("0")});
    }

    // The recording streams open on the daemon (a microphone in use, a Recording running);
    // -1 when pactl fails.
    int recordingStreams() const
    {
        const auto out = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
        return out ? static_cast<int>(out->split(QLatin1Char('\n'), Qt::SkipEmptyParts).size()) : -1;
    }

    // Starts recording what the default sink plays (its monitor) into a WAV file.
    class Recording {
    public:
        Recording(const PulseDaemon& daemon, const QString& wavPath) : m_path(wavPath)
        {
            m_proc.setProcessEnvironment(daemon.environment());
            m_proc.start(QStringLiteral("parecord"),
                         {QStringLiteral("--device=") + QString::fromLatin1(kSink) + QStringLiteral(".monitor"),
                          QStringLiteral("--file-format=wav"), QStringLiteral("--channels=1"), QStringLiteral("--rate=16000"),
                          wavPath});
            m_proc.waitForStarted(5'000);
        }
        ~Recording() { stop(); }
        // Ends the recording (the WAV header is written on a clean stop).
        void stop()
        {
            if (m_proc.state() == QProcess::NotRunning) return;
            m_proc.terminate();
            if (!m_proc.waitForFinished(3'000)) {
                m_proc.kill();
                m_proc.waitForFinished(1'000);
            }
        }
        QString path() const { return m_path; }
        // How much sound the file holds so far, from its size (16-bit mono at 16 kHz after a
        // 44-byte header): parecord takes a while to connect, more on a busy machine, so a fixed
        // wait can give a fraction of the time asked for.
        int recordedMs() const
        {
            const qint64 size = QFileInfo(m_path).size();
            return size > 44 ? static_cast<int>((size - 44) / 32) : 0;
        }

    private:
        QString m_path;
        QProcess m_proc;
    };

    // What sox measures of a WAV file: RMS amplitude (0 to 1) and rough frequency in Hz;
    // effects go before the measure (for instance {"sinc", "500-900"}: only that band).
    struct Measure {
        double rms = 0;
        double frequencyHz = 0;
        double seconds = 0;
    };
    static std::optional<Measure> measure(const QString& wavPath, const QStringList& effects = {})
    {
        QProcess p;
        p.start(QStringLiteral("sox"), QStringList{wavPath, QStringLiteral("-n")} + effects + QStringList{QStringLiteral("stat")});
        if (!p.waitForFinished(10'000)) return std::nullopt;
        const QString text = QString::fromUtf8(p.readAllStandardError());
        auto value = [&text](const QString& key) -> std::optional<double> {
            const QRegularExpression re(QRegularExpression::escape(key) + QStringLiteral(":\\s*(-?[0-9.eE+-]+)"));
            const auto m = re.match(text);
            if (!m.hasMatch()) return std::nullopt;
            return m.captured(1).toDouble();
        };
        const auto rms = value(QStringLiteral("RMS     amplitude"));
        const auto freq = value(QStringLiteral("Rough   frequency"));
        const auto length = value(QStringLiteral("Length (seconds)"));
        if (!rms || !freq) return std::nullopt;
        return Measure{*rms, *freq, length.value_or(0)};
    }

    // What the speakers play over the next ms milliseconds (of recorded sound, however long the
    // recorder takes to start), recorded to wavPath and measured.
    std::optional<Measure> listen(const QString& wavPath, int ms, const QStringList& effects = {}) const
    {
        {
            Recording rec(*this, wavPath);
            waitUntil([&] { return rec.recordedMs() >= ms; }, ms + 10'000);
        }
        return measure(wavPath, effects);
    }

private:
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/wdn-pulse-XXXXXX")};
    QString m_socket;
    QProcess m_daemon;
    bool m_ready = false;
    QString m_error;
    std::optional<QByteArray> m_oldServer;
};

}  // namespace wdn::test
