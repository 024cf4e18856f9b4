#pragma once
#include "wdn/platform/sound_player.h"

#include <vector>

namespace wdn::platform::fake {

// Records each play; the test ends plays with finish() (ok or failed) and sees stops.
class FakeSoundPlayer : public SoundPlayer {
public:
    struct Play {
        QString path;
        std::function<void(bool)> finished;
        bool stopped = false;
        bool ended = false;
    };

    std::unique_ptr<Playback> play(const QString& path, std::function<void(bool)> finished) override
    {
        plays.push_back(std::make_shared<Play>(Play{path, std::move(finished)}));
        return std::make_unique<Handle>(plays.back());
    }

    // The play still sounding: started, neither stopped nor ended.
    std::shared_ptr<Play> current() const
    {
        for (auto it = plays.rbegin(); it != plays.rend(); ++it)
            if (!(*it)->stopped && !(*it)->ended) return *it;
        return nullptr;
    }
    int sounding() const
    {
        int n = 0;
        for (const auto& p : plays) n += !p->stopped && !p->ended;
        return n;
    }
    // Ends the current play as the player would.
    void finish(bool ok = true)
    {
        auto p = current();
        if (!p) return;
        p->ended = true;
        if (p->finished) p->finished(ok);
    }

    std::vector<std::shared_ptr<Play>> plays;

private:
    struct Handle : Playback {
        explicit Handle(std::shared_ptr<Play> p) : play(std::move(p)) {}
        ~Handle() override
        {
            if (!play->ended) play->stopped = true;
        }
        std::shared_ptr<Play> play;
    };
};

}  // namespace wdn::platform::fake
