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

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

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

    // The 16-bit mono samples of a WAV file (as the recordings are made) and their rate.
    struct Samples {
        std::vector<double> values;  // -1 to 1
        int rate = 0;
    };
    static std::optional<Samples> readWav(const QString& wavPath)
    {
        QFile f(wavPath);
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        const QByteArray all = f.readAll();
        auto u32 = [&all](qsizetype at) {
            return static_cast<quint32>(static_cast<uchar>(all[at])) | static_cast<quint32>(static_cast<uchar>(all[at + 1])) << 8 |
                   static_cast<quint32>(static_cast<uchar>(all[at + 2])) << 16 | static_cast<quint32>(static_cast<uchar>(all[at + 3])) << 24;
        };
        if (all.size() < 12 || !all.startsWith("RIFF") || all.mid(8, 4) != "WAVE") return std::nullopt;
        Samples out;
        int channels = 0, bits = 0;
        // Chunks one after the other; a recording cut short can leave the data chunk's size wrong,
        // so it runs to the end of the file.
        for (qsizetype at = 12; at + 8 <= all.size();) {
            const QByteArray id = all.mid(at, 4);
            const qsizetype size = u32(at + 4);
            if (id == "fmt " && at + 24 <= all.size()) {
                channels = static_cast<uchar>(all[at + 10]) | static_cast<uchar>(all[at + 11]) << 8;
                out.rate = static_cast<int>(u32(at + 12));
                bits = static_cast<uchar>(all[at + 22]) | static_cast<uchar>(all[at + 23]) << 8;
            } else if (id == "data") {
                if (channels != 1 || bits != 16) return std::nullopt;
                for (qsizetype i = at + 8; i + 1 < all.size(); i += 2)
                    out.values.push_back(static_cast<qint16>(static_cast<uchar>(all[i]) | static_cast<uchar>(all[i + 1]) << 8) / 32768.0);
                return out;
            }
            at += 8 + size + (size & 1);
        }
        return std::nullopt;
    }

    // Breaks in a recorded steady tone of toneHz: places where the sound leaves the sine it
    // follows (a jump, a stretch of silence put in, samples left out), from its first sound to
    // its last. A sine obeys x[n+1] + x[n-1] = 2 cos(w) x[n]; what departs from that by more than
    // a fifth of the tone's amplitude is a break, as are 2 ms near zero (where a sine never
    // stays), and breaks closer than 10 ms count as one.
    struct Breaks {
        int count = 0;
        double seconds = 0;  // of sound looked at
    };
    static std::optional<Breaks> breaksInTone(const QString& wavPath, double toneHz)
    {
        const auto wav = readWav(wavPath);
        if (!wav) return std::nullopt;
        return breaksInTone(*wav, toneHz);
    }
    static std::optional<Breaks> breaksInTone(const Samples& sound, double toneHz)
    {
        const Samples* wav = &sound;
        if (wav->rate <= 0 || wav->values.size() < 3) return std::nullopt;
        const auto& x = wav->values;
        std::vector<double> sorted;
        for (double v : x) sorted.push_back(std::abs(v));
        std::sort(sorted.begin(), sorted.end());
        const double amplitude = sorted[sorted.size() * 995 / 1000];
        if (amplitude < 0.01) return Breaks{};
        size_t first = 0, last = x.size() - 1;
        while (first < last && std::abs(x[first]) < amplitude / 2) ++first;
        while (last > first && std::abs(x[last]) < amplitude / 2) --last;
        // The fade-in and the cut at the end are not breaks.
        const size_t margin = static_cast<size_t>(wav->rate / 20);
        if (last - first < 4 * margin) return Breaks{0, 0};
        first += margin;
        last -= margin;
        const double c = 2 * std::cos(2 * M_PI * toneHz / wav->rate);
        const size_t merge = static_cast<size_t>(wav->rate / 100);
        Breaks breaks;
        breaks.seconds = static_cast<double>(last - first) / wav->rate;
        const size_t quietRun = static_cast<size_t>(wav->rate / 500);  // 2 ms: a sine is never that long near zero
        size_t lastBreak = 0, quiet = 0;
        bool any = false;
        for (size_t n = first + 1; n < last; ++n) {
            quiet = std::abs(x[n]) < amplitude / 50 ? quiet + 1 : 0;
            if (std::abs(x[n + 1] + x[n - 1] - c * x[n]) <= amplitude / 5 && quiet < quietRun) continue;
            if (!any || n - lastBreak > merge) ++breaks.count;
            any = true;
            lastBreak = n;
        }
        return breaks;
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
