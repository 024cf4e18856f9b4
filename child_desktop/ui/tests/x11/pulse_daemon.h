#pragma once
// A PulseAudio daemon of the test's own, in a private runtime folder: the null sink "speaker" is
// the default output, and the default input is the monitor of the null sink "micfeed", into which
// a test tone can be played (what the child's microphone then hears). Processes started with
// env() use it; nothing touches a system sound server.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstdint>

namespace wdn::test {

class PulseDaemon {
public:
    PulseDaemon()
    {
        if (!m_dir.isValid()) return;
        m_daemon.setProcessEnvironment(baseEnv());
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        m_daemon.setStandardOutputFile(m_dir.filePath("pulse.log"));
        m_daemon.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                      "--disallow-exit", "--log-target=stderr",
                                      "-L", "module-native-protocol-unix socket=" + socketPath() + " auth-anonymous=1",
                                      "-L", "module-null-sink sink_name=speaker",
                                      "-L", "module-null-sink sink_name=micfeed"});
        if (!m_daemon.waitForStarted(5000)) return;
        for (int i = 0; i < 100 && !m_ok; ++i) {
            m_ok = pactl({"set-default-sink", "speaker"}) && pactl({"set-default-source", "micfeed.monitor"});
            if (!m_ok) QThread::msleep(100);
        }
    }
    ~PulseDaemon()
    {
        m_tone.kill();
        m_tone.waitForFinished(2000);
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(2000);
        }
    }
    bool ok() const { return m_ok; }
    QString server() const { return "unix:" + socketPath(); }

    // The environment of a process that plays and records through this daemon.
    QProcessEnvironment env(QProcessEnvironment e = QProcessEnvironment::systemEnvironment()) const
    {
        e.insert("PULSE_SERVER", server());
        e.insert("PULSE_RUNTIME_PATH", m_dir.path());
        return e;
    }

    // Plays a tone into "micfeed" until the daemon goes.
    bool feedMicrophone(double hz = 880)
    {
        m_tone.setProcessEnvironment(env());
        m_tone.start("gst-launch-1.0", {"-q", "audiotestsrc", "is-live=true", "freq=" + QString::number(hz), "volume=0.5", "!",
                                        "pulsesink", "device=micfeed"});
        return m_tone.waitForStarted(5000);
    }

    // Root-mean-square level (0..1) of what "speaker" played over the next ms milliseconds.
    double speakerLevel(int ms)
    {
        QProcess rec;
        rec.setProcessEnvironment(env());
        rec.start("parec", {"--device=speaker.monitor", "--raw", "--format=s16le", "--channels=1", "--rate=16000",
                            "--latency-msec=50"});
        if (!rec.waitForStarted(5000)) return -1;
        QThread::msleep(static_cast<unsigned long>(ms));
        rec.waitForReadyRead(100);
        const QByteArray bytes = rec.readAllStandardOutput();
        rec.kill();
        rec.waitForFinished(2000);
        const auto* s = reinterpret_cast<const int16_t*>(bytes.constData());
        const qsizetype n = bytes.size() / 2;
        if (n == 0) return 0;
        double sum = 0;
        for (qsizetype i = 0; i < n; ++i) sum += double(s[i]) * s[i];
        return std::sqrt(sum / double(n)) / 32768.0;
    }

    // Playback streams now open on the daemon.
    int playbackStreams()
    {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start("pactl", {"list", "short", "sink-inputs"});
        p.waitForFinished(5000);
        return static_cast<int>(p.readAllStandardOutput().count('\n'));
    }

private:
    QString socketPath() const { return m_dir.filePath("native"); }
    QProcessEnvironment baseEnv() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("HOME", m_dir.path());
        e.insert("XDG_RUNTIME_DIR", m_dir.path());
        e.insert("PULSE_RUNTIME_PATH", m_dir.path());
        e.remove("DISPLAY");  // no X11 bell or session modules
        return e;
    }
    bool pactl(const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start("pactl", args);
        return p.waitForFinished(3000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_tone;
    bool m_ok = false;
};

}  // namespace wdn::test
