#pragma once
// A window controller that keeps the state it is given and records what was asked of it.

#include "wdn/platform/window_controller.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wdn::platform::fake {

class FakeWindow : public WindowController {
public:
    std::vector<std::string> calls;
    bool visible = false, minimized = false, maximized = false, onTop = false, allWorkspaces = false;
    bool fullScreen = false, skipTaskbar = false, preventClose = false;
    QString title;
    QRect rect{100, 100, 800, 600};
    QRect workArea{0, 0, 1280, 800};
    QSize minSize;
    WindowStyle windowStyle;
    // What the display server shows; unset, it follows the toolkit's state.
    std::optional<ServerView> server;

    void show() override
    {
        note("show");
        visible = true;
        if (server) server->viewable = server->onTop = true;
        fire(WindowEvent::Show);
    }
    void hide() override { note("hide"); visible = false; fire(WindowEvent::Hide); }
    void focus() override { note("focus"); fire(WindowEvent::Focus); }
    bool isVisible() const override { return visible; }
    ServerView serverView() const override
    {
        return server.value_or(ServerView{visible && !minimized, visible && !minimized, rect, workArea});
    }
    bool isMinimized() const override { return minimized; }
    void restore() override { note("restore"); minimized = false; }
    bool isMaximized() const override { return maximized; }
    void unmaximize() override { note("unmaximize"); maximized = false; }
    void setTitle(const QString& t) override { note("title"); title = t; }
    QRect frame() const override { return rect; }
    void setFrame(const QRect& r) override
    {
        note("frame");
        rect = r;
        if (server) server->frame = r;
    }
    void setSize(const QSize& s) override { note("size"); rect.setSize(s); }
    void setMinimumSize(const QSize& s) override { note("minimumSize"); minSize = s; }
    QSize minimumSize() const override { return minSize; }
    void center() override
    {
        note("center");
        rect.moveCenter(workArea.center());
    }
    void alignTopCenter() override
    {
        note("topCenter");
        rect.moveTopLeft(QPoint(workArea.x() + (workArea.width() - rect.width()) / 2, workArea.y()));
    }
    WindowStyle style() const override { return windowStyle; }
    void setStyle(const WindowStyle& s) override { note("style"); windowStyle = s; }
    void setAlwaysOnTop(bool on) override { note("onTop"); onTop = on; }
    bool isAlwaysOnTop() const override { return onTop; }
    void setOnAllWorkspaces(bool on) override { note("allWorkspaces"); allWorkspaces = on; }
    bool isOnAllWorkspaces() const override { return allWorkspaces; }
    void setFullScreen(bool on) override { note(on ? "fullScreen" : "leaveFullScreen"); fullScreen = on; }
    bool isFullScreen() const override { return fullScreen; }
    void setSkipTaskbar(bool on) override { note("skipTaskbar"); skipTaskbar = on; }
    bool isSkipTaskbar() const override { return skipTaskbar; }
    void setPreventClose(bool on) override { note("preventClose"); preventClose = on; }
    bool isPreventClose() const override { return preventClose; }
    int addListener(Listener l) override
    {
        listeners[++lastId] = std::move(l);
        return lastId;
    }
    void removeListener(int id) override { listeners.erase(id); }

    // What the close button does.
    void userClose()
    {
        fire(WindowEvent::Close);
        if (!preventClose) hide();
    }
    void fire(WindowEvent e)
    {
        auto copy = listeners;
        for (auto& [id, l] : copy) l(e);
    }

private:
    void note(const char* what) { calls.emplace_back(what); }
    std::map<int, Listener> listeners;
    int lastId = 0;
};

}  // namespace wdn::platform::fake
