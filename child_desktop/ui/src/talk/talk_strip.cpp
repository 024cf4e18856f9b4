#include "talk/talk_strip.h"

#include "talk/talk_banner.h"
#include "talk/talk_session.h"

namespace wdn::ui {

SessionStrip talkStrip(TalkSession& talk)
{
    return offerStrip<TalkBannerState>(talk, kTalkBannerHeight, false,
                                       [](TalkBannerState& s, TalkSession* session, QWidget* parent) -> QWidget* {
        if (session) {
            s.speaking = session->speaking();
            s.micOn = session->micOn();
        }
        QPointer<TalkSession> guard(session);
        return new TalkBanner(s, [guard](bool on) {
            if (guard) guard->setMic(on);
        }, parent);
    });
}

}  // namespace wdn::ui
