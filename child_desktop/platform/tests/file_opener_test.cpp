// The opener's command lines on both systems, run through the process runner.
#include "wdn/platform/file_opener.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::platform;

namespace {

TEST(FileOpener, CommandLinesOfBothSystems)
{
    const QString cwd = QDir::currentPath();
    struct Case {
        OpenerSystem system;
        OpenAction action;
        QString target;
        std::optional<OpenCommand> command;
    };
    using A = OpenAction;
    const auto mac = OpenerSystem::MacOS, lx = OpenerSystem::Linux;
    const std::vector<Case> cases = {
        {mac, A::Folder, "/Users/kid/Downloads", OpenCommand{"open", {"/Users/kid/Downloads"}}},
        {mac, A::Reveal, "/Users/kid/Downloads/a.pdf", OpenCommand{"open", {"-R", "/Users/kid/Downloads/a.pdf"}}},
        {mac, A::File, "/Users/kid/Downloads/a b.pdf", OpenCommand{"open", {"/Users/kid/Downloads/a b.pdf"}}},
        {mac, A::Url, "https://wardlyn.example/about?lang=vi", OpenCommand{"open", {"https://wardlyn.example/about?lang=vi"}}},
        {lx, A::Folder, "/home/kid/Downloads", OpenCommand{"xdg-open", {"/home/kid/Downloads"}}},
        {lx, A::Reveal, "/home/kid/Downloads/a.pdf", OpenCommand{"xdg-open", {"/home/kid/Downloads"}}},
        {lx, A::File, "/home/kid/Downloads/a.pdf", OpenCommand{"xdg-open", {"/home/kid/Downloads/a.pdf"}}},
        {lx, A::Url, "https://wardlyn.example/about?lang=en", OpenCommand{"xdg-open", {"https://wardlyn.example/about?lang=en"}}},
        // A name that looks like an option stays a path: it is made absolute.
        {mac, A::File, "-R", OpenCommand{"open", {cwd + "/-R"}}},
        {lx, A::Folder, "--help", OpenCommand{"xdg-open", {cwd + "/--help"}}},
        {mac, A::Reveal, "-a.pdf", OpenCommand{"open", {"-R", cwd + "/-a.pdf"}}},
        // A web address without a scheme, or nothing at all, starts nothing.
        {lx, A::Url, "--version", std::nullopt},
        {mac, A::Url, "wardlyn.example/about", std::nullopt},
        {lx, A::File, "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = openCommand(c.system, c.action, c.target);
        EXPECT_EQ(got, c.command) << c.target.toStdString() << " -> "
                                  << (got ? (got->program + " " + got->args.join(' ')).toStdString() : "none");
    }
}

TEST(FileOpener, RunsTheToolWithoutAShellAndWithoutWaiting)
{
    FakeProcessRunner runner;
    FileOpener mac(runner, OpenerSystem::MacOS);
    EXPECT_TRUE(mac.reveal("/Users/kid/a; rm -rf ~"));
    FileOpener onLinux(runner, OpenerSystem::Linux);
    EXPECT_TRUE(onLinux.openUrl("https://wardlyn.example/about?lang=en"));
    EXPECT_FALSE(onLinux.openUrl("-x"));
    ASSERT_EQ(runner.calls.size(), 2u);
    EXPECT_EQ(runner.calls[0].program, "open");
    EXPECT_EQ(runner.calls[0].args, (QStringList{"-R", "/Users/kid/a; rm -rf ~"}));
    EXPECT_FALSE(runner.calls[0].detached);
    EXPECT_EQ(runner.calls[1].program, "xdg-open");
    EXPECT_EQ(runner.calls[1].timeoutMs, kOpenToolTimeoutMs);
    EXPECT_EQ(FileOpener::thisSystem(), OpenerSystem::Linux);
}

}  // namespace
