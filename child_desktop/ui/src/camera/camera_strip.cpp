#include "camera/camera_strip.h"

#include "camera/camera_banner.h"
#include "camera/camera_session.h"

namespace wdn::ui {

SessionStrip cameraStrip(CameraSession& camera)
{
    return offerStrip<CameraBannerState>(camera, kCameraBannerHeight, true,
                                         [](CameraBannerState& s, CameraSession* session, QWidget* parent) -> QWidget* {
        if (session) {
            s.audio = session->audio();
            s.error = session->error();
            s.camStream = session->camStream();
        }
        return new CameraBanner(s, parent);
    });
}

}  // namespace wdn::ui
