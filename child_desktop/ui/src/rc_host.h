#pragma once
#include "wdn/platform/channel_hub.h"

#include <QStringList>

namespace wdn::ui {

// Host mode: the remote-control host alone, without a window.
int runRcHost(const QStringList& args, platform::ChannelHub& hub);

}  // namespace wdn::ui
