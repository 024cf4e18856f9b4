#include "session/parent_strips.h"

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

void addParentStrips(SessionStrips& strips, TalkSession& talk)
{
    strips.addStrip(talkStrip(talk));
    SessionStrips* target = &strips;
    QObject::connect(&talk, &ParentSession::changed, &strips, [target] { target->onRemote(); });
}

}  // namespace wdn::ui
