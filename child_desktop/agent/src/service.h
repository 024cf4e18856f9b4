#pragma once
// The agent's command line and its "run" command.

#include <QCoreApplication>

namespace wdn::agent {

// Parses the arguments and runs the command; the process's exit status.
int runCommandLine(QCoreApplication& app);

}  // namespace wdn::agent
