#pragma once
#include "wdn/platform/tray.h"

#include <map>

namespace wdn::platform::fake {

// Records what the app sets and lets a test click.
class FakeTray : public Tray {
public:
    bool hasTray = true;
    QImage icon;
    QString toolTip;
    std::vector<TrayMenuItem> menu;
    int menuBuilds = 0;
    bool destroyed = false;

    bool available() const override { return hasTray && !destroyed; }
    void setIcon(const QImage& i) override { icon = i; }
    void setToolTip(const QString& t) override { toolTip = t; }
    void setMenu(const std::vector<TrayMenuItem>& items) override
    {
        menu = items;
        ++menuBuilds;
    }
    void destroy() override { destroyed = true; }
    int addListener(Listener l) override
    {
        listeners[next] = std::move(l);
        return next++;
    }
    void removeListener(int id) override { listeners.erase(id); }

    std::vector<std::string> keys() const
    {
        std::vector<std::string> out;
        for (const auto& i : menu) out.push_back(i.key);
        return out;
    }
    QString label(const std::string& key) const
    {
        for (const auto& i : menu)
            if (i.key == key) return i.label;
        return {};
    }
    void emitEvent(const TrayEvent& e)
    {
        auto copy = listeners;
        for (auto& [id, l] : copy)
            if (listeners.count(id)) l(e);
    }
    void click() { emitEvent({TrayEvent::Kind::IconDown, {}}); }
    void choose(const std::string& key) { emitEvent({TrayEvent::Kind::MenuItem, key}); }

    std::map<int, Listener> listeners;
    int next = 1;
};

}  // namespace wdn::platform::fake
