#pragma once
// Entry of the UI code library App, called by the shell once its channels and window exist.

#include "wdn/platform/channel_hub.h"

#include <QStringList>

namespace wdn::ui {

// Runs the UI until the application quits and returns the exit status. With "--rc-host" only
// the remote-control host runs, without a window. The hub carries the shell's channels and,
// outside host mode, the window and the view the UI builds into.
int appMain(const QStringList& args, platform::ChannelHub& hub);

}  // namespace wdn::ui
