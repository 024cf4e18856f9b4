#pragma once
#include <QStringList>

namespace wdn::shell {

// Exit status of "--perm-check": screen recording granted, or not.
inline constexpr int kPermGranted = 0;
inline constexpr int kPermMissing = 3;

// The whole application: "--perm-check" answers before anything else exists; otherwise the
// single-instance rule, the channels, the window and the UI code.
int runShell(int argc, char** argv);

}  // namespace wdn::shell
