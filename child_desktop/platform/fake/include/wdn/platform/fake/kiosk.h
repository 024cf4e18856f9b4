#pragma once
#include "wdn/platform/kiosk.h"

namespace wdn::platform::fake {

class FakeKioskSystem : public KioskSystem {
public:
    std::vector<QRect> screens{QRect(0, 0, 1280, 800)};
    std::vector<uint64_t> optionsSet;
    uint64_t options = 0;
    bool failGrab = false;
    int activations = 0;

    std::vector<QRect> screenFrames() const override { return screens; }
    bool setPresentationOptions(uint64_t o) override
    {
        optionsSet.push_back(o);
        if (failGrab && o != 0) return false;
        options = o;
        return true;
    }
    void activate() override { ++activations; }
};

}  // namespace wdn::platform::fake
