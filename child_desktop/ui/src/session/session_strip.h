#pragma once
// What a session kind hands the window's strip mode: one strip, shown below those before it
// while its session runs, rebuilt whenever the session changes.

#include <QPointer>
#include <QWidget>

#include <functional>

namespace wdn::ui {

struct SessionStrip {
    static constexpr int kNarrowHeight = 34;

    std::function<bool()> shown;
    int height = kNarrowHeight;
    // Narrow strips alone make the window narrow (camera, file browsing).
    bool narrow = true;
    std::function<QWidget*(QWidget* parent)> build;
};

// The strip of a session shown while it has an offer. Its banner's State starts with who offered
// and whether the peer is connected; build adds the kind's own fields (the session is null once
// it is gone) and makes the banner.
template <class State, class Session, class Build>
SessionStrip offerStrip(Session& s, int height, bool narrow, Build build)
{
    QPointer<Session> session(&s);
    SessionStrip strip;
    strip.shown = [session] { return session && session->offer().has_value(); };
    strip.height = height;
    strip.narrow = narrow;
    strip.build = [session, build](QWidget* parent) -> QWidget* {
        State state;
        if (session) {
            if (session->offer()) state.by = session->offer()->by;
            state.connected = session->connected();
        }
        return build(state, session.data(), parent);
    };
    return strip;
}

}  // namespace wdn::ui
