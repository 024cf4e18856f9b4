#pragma once
// The talk session's strip in the window's strip mode: shown while the session has an offer.

#include "session/session_strip.h"

namespace wdn::ui {

class TalkSession;

SessionStrip talkStrip(TalkSession& talk);

}  // namespace wdn::ui
