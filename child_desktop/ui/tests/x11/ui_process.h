#pragma once
// The real UI process for tests on an X server, started in the background as the login item
// starts it, with its data folder and home in the test's temporary folders. A GLib critical it
// prints fails the test.

#include "support.h"

#include "wdn/testing/glib_criticals.h"

#include <QProcess>
#include <QString>

#include <csignal>

namespace wdn::agent::test {

class UiProcess {
public:
    // extra: variables added to the environment; background: started as the login item starts it.
    UiProcess(const DataFolder& data, const QString& home, const QProcessEnvironment& extra = {}, bool background = true)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : extra.keys()) env.insert(key, extra.value(key));
        env.insert("WDN_DATA_DIR", data.path());
        env.insert("HOME", home);
        env.insert("TMPDIR", home);
        env.insert("XDG_RUNTIME_DIR", home);
        env.insert("QT_QPA_PLATFORM", "xcb");
        m_proc.setProcessEnvironment(env);
        m_proc.start(QStringLiteral(WARDLYN_EXE), background ? QStringList{"--tray"} : QStringList{});
        m_proc.waitForStarted(5000);
    }
    ~UiProcess()
    {
        if (m_proc.state() == QProcess::NotRunning) return;
        m_proc.terminate();
        if (!m_proc.waitForFinished(5000)) {
            m_proc.kill();
            m_proc.waitForFinished(2000);
        }
    }
    qint64 pid() const { return m_proc.processId(); }
    bool running() const { return m_proc.state() == QProcess::Running; }
    // Sends a signal, as the system or a user would.
    void signal(int number) const
    {
        if (running()) ::kill(static_cast<pid_t>(m_proc.processId()), number);
    }
    // Waits until the process has ended; its exit code and whether it ended normally.
    bool waitForExit(int ms) { return m_proc.state() == QProcess::NotRunning || m_proc.waitForFinished(ms); }
    bool exitedNormally() const { return m_proc.exitStatus() == QProcess::NormalExit; }

private:
    QProcess m_proc;
    wdn::test::ProcessCriticals m_criticals{m_proc, QStringLiteral("Wardlyn")};
};

}  // namespace wdn::agent::test
