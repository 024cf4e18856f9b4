#pragma once
#include "wdn/platform/clipboard.h"
#include "wdn/platform/input_backend.h"

#include <map>
#include <vector>

namespace wdn::platform::fake {

// Records the events posted; displays as scripted (display 1 is the main one by default).
class FakeInputBackend : public InputBackend {
public:
    uint32_t main = 1;
    std::map<uint32_t, DisplayBounds> displays{{1, {0, 0, 1440, 900}}};
    std::vector<InputEvent> events;

    uint32_t mainDisplay() override { return main; }
    DisplayBounds displayBounds(uint32_t display) override
    {
        auto it = displays.find(display);
        return it == displays.end() ? DisplayBounds{} : it->second;
    }
    void post(const InputEvent& event) override { events.push_back(event); }
};

// A clipboard in memory; fails reads or writes when told to.
class FakeClipboard : public Clipboard {
public:
    std::optional<QString> content;
    bool failReads = false;
    bool failWrites = false;
    int reads = 0;
    std::vector<QString> writes;

    std::optional<QString> text() override
    {
        ++reads;
        if (failReads) return std::nullopt;
        return content;
    }
    bool setText(const QString& text) override
    {
        if (failWrites) return false;
        writes.push_back(text);
        content = text;
        return true;
    }
};

}  // namespace wdn::platform::fake
