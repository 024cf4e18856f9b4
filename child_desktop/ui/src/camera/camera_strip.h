#pragma once
// The camera session's strip in the window's strip mode: shown while the session has an offer.

#include "session/session_strip.h"

namespace wdn::ui {

class CameraSession;

SessionStrip cameraStrip(CameraSession& camera);

}  // namespace wdn::ui
