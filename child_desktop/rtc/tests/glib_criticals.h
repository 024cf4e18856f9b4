#pragma once
// For tests that run sessions over the real media stack: a GLib critical from any thread
// (GStreamer's, libnice's, ours) fails the test that was running. Criticals are how GLib and
// GStreamer report misuse and broken invariants, and they go on without stopping.

#include <glib.h>

#include <gtest/gtest.h>

#include <atomic>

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

}  // namespace wdn::test
