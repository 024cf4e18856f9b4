#pragma once
// GLib criticals fail tests. Criticals are how GLib and GStreamer report misuse and broken
// invariants, and they go on without stopping: one from any thread of the test program
// (GStreamer's, libnice's, ours) fails the test that was running, and one that a program the
// test started printed on its standard error fails the test, naming the program and the line.

#include <glib.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <atomic>
#include <cstdio>

namespace wdn::test {

namespace glib_criticals_detail {

inline std::atomic<bool>& running()
{
    static std::atomic<bool> flag{false};
    return flag;
}

inline void logHandler(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data)
{
    g_log_default_handler(domain, level, message, data);
    if (!(level & G_LOG_LEVEL_CRITICAL) || !running().load()) return;
    // Assertions from other threads count for the test running now.
    ADD_FAILURE() << "GLib critical (" << (domain ? domain : "no domain") << "): " << (message ? message : "");
}

class Running : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override { running() = true; }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { running() = false; }
};

}  // namespace glib_criticals_detail

// Call after InitGoogleTest, before RUN_ALL_TESTS.
inline void failOnGlibCriticals()
{
    g_log_set_default_handler(&glib_criticals_detail::logHandler, nullptr);
    ::testing::UnitTest::GetInstance()->listeners().Append(new glib_criticals_detail::Running);
}

// Reads a started program's standard error for the rest of its life (and passes it on to ours):
// every GLib critical line in it fails the running test. Construct before starting the program;
// destroy before the QProcess, after the program ended, so its last lines count too.
class ProcessCriticals {
public:
    ProcessCriticals(QProcess& process, QString name) : m_process(process), m_name(std::move(name))
    {
        m_process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        m_connection = QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { read(); });
    }
    ~ProcessCriticals()
    {
        QObject::disconnect(m_connection);
        read();
        if (!m_partial.isEmpty()) line(m_partial);
    }
    ProcessCriticals(const ProcessCriticals&) = delete;
    ProcessCriticals& operator=(const ProcessCriticals&) = delete;

    // The form GLib's default handler prints: "(prog:pid): GLib-CRITICAL **: ...", or
    // "** (prog:pid): CRITICAL **: ..." without a domain.
    static bool isCritical(const QByteArray& line) { return line.contains("CRITICAL **"); }

private:
    void read()
    {
        m_partial += m_process.readAllStandardError();
        for (qsizetype end; (end = m_partial.indexOf('\n')) >= 0;) {
            line(m_partial.left(end));
            m_partial.remove(0, end + 1);
        }
    }
    void line(const QByteArray& text)
    {
        std::fprintf(stderr, "%s\n", text.constData());
        if (isCritical(text)) ADD_FAILURE() << m_name.toStdString() << " printed a GLib critical: " << text.toStdString();
    }

    QProcess& m_process;
    QString m_name;
    QByteArray m_partial;
    QMetaObject::Connection m_connection;
};

}  // namespace wdn::test
