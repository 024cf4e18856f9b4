// GLib criticals that a program started by a test prints fail that test.
#include "wdn/testing/glib_criticals.h"

#include "qt_loop.h"

#include <gtest/gtest-spi.h>

namespace {

QByteArray g_printed;  // what the program below prints on its standard error

void runProgram()
{
    ensureQtApp();
    QProcess program;
    wdn::test::ProcessCriticals criticals(program, QStringLiteral("printer"));
    program.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\" >&2"), QStringLiteral("sh"),
                                         QString::fromUtf8(g_printed)});
    ASSERT_TRUE(program.waitForFinished(10'000));
}

}  // namespace

// Each domain's form and a last line without its newline fail the test, naming the program and
// the line; other lines, warnings among them, pass through.
TEST(ProcessCriticals, AProgramsCriticalFailsTheTestNamingTheProgramAndLine)
{
    const struct {
        const char* printed;
        const char* failure;  // nullptr: no failure
    } cases[] = {
        {"(parent_peer:42): GLib-CRITICAL **: 12:00:00.000: g_hash_table_foreach: assertion 'version == hash_table->version' failed\n",
         "printer printed a GLib critical: (parent_peer:42): GLib-CRITICAL **: 12:00:00.000: g_hash_table_foreach"},
        {"starting\n(Wardlyn:7): GStreamer-CRITICAL **: gst_object_unref: assertion 'object != NULL' failed\nbye\n",
         "printer printed a GLib critical: (Wardlyn:7): GStreamer-CRITICAL **"},
        {"** (member:3): CRITICAL **: 10:00:00.000: without a domain", "printer printed a GLib critical: ** (member:3): CRITICAL **"},
        {"(member:3): GLib-GObject-WARNING **: a warning\nrtc: CRITICAL is a word here\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        g_printed = c.printed;
        if (c.failure) EXPECT_NONFATAL_FAILURE(runProgram(), c.failure);
        else runProgram();
    }
}
