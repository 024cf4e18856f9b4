#pragma once
// The strips of the talk and camera sessions in the window's strip mode: each shown while its
// session has an offer, rebuilt whenever the session changes.

#include "remote/strips.h"

namespace wdn::ui {

class TalkSession;

SessionStrips::Strip talkStrip(TalkSession& talk);

// Adds the strip, in its display order, and follows the session.
void addParentStrips(SessionStrips& strips, TalkSession& talk);

}  // namespace wdn::ui
