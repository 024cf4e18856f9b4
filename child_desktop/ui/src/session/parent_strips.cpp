#include "session/parent_strips.h"

#include "camera/camera_banner.h"
#include "camera/camera_session.h"
#include "talk/talk_banner.h"
#include "talk/talk_session.h"

#include <QPointer>

namespace wdn::ui {

SessionStrips::Strip talkStrip(TalkSession& talk)
{
    QPointer<TalkSession> session(&talk);
    SessionStrips::Strip strip;
    strip.shown = [session] { return session && session->offer().has_value(); };
    strip.height = kTalkBannerHeight;
    strip.narrow = false;
    strip.build = [session](QWidget* parent) -> QWidget* {
        TalkBannerState s;
        if (session) {
            if (session->offer()) s.by = session->offer()->by;
            s.connected = session->connected();
            s.speaking = session->speaking();
            s.micOn = session->micOn();
        }
        return new TalkBanner(s, [session](bool on) {
            if (session) session->setMic(on);
        }, parent);
    };
    return strip;
}

SessionStrips::Strip cameraStrip(CameraSession& camera)
{
    QPointer<CameraSession> session(&camera);
    SessionStrips::Strip strip;
    strip.shown = [session] { return session && session->offer().has_value(); };
    strip.height = kCameraBannerHeight;
    strip.narrow = true;
    strip.build = [session](QWidget* parent) -> QWidget* {
        CameraBannerState s;
        if (session) {
            if (session->offer()) s.by = session->offer()->by;
            s.connected = session->connected();
            s.audio = session->audio();
            s.error = session->error();
            s.camStream = session->camStream();
        }
        return new CameraBanner(s, parent);
    };
    return strip;
}

void addParentStrips(SessionStrips& strips, TalkSession& talk, CameraSession& camera)
{
    strips.addStrip(talkStrip(talk));
    strips.addStrip(cameraStrip(camera));
    SessionStrips* target = &strips;
    QObject::connect(&talk, &ParentSession::changed, &strips, [target] { target->onRemote(); });
    QObject::connect(&camera, &ParentSession::changed, &strips, [target] { target->onRemote(); });
}

}  // namespace wdn::ui
