#pragma once
// The strips of the talk and camera sessions in the window's strip mode: each shown while its
// session has an offer, rebuilt whenever the session changes.

#include "remote/strips.h"

namespace wdn::ui {

class TalkSession;
class CameraSession;

SessionStrips::Strip talkStrip(TalkSession& talk);
SessionStrips::Strip cameraStrip(CameraSession& camera);

// Adds both strips, in their display order, and follows both sessions.
void addParentStrips(SessionStrips& strips, TalkSession& talk, CameraSession& camera);

}  // namespace wdn::ui
