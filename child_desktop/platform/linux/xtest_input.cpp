// The input backend on X11: replays the system events through XTest on a display connection
// of its own. X screens stand side by side in one global space, screen 0 leftmost, as the
// displays of the product's system do.
#include "wdn/platform/input_backend.h"
#include "wdn/platform/mac_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xinerama.h>
#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace wdn::platform {

namespace {

KeySym keysymForKeyName(std::string_view name)
{
    static const std::map<std::string_view, KeySym> named{
        {"Enter", XK_Return},    {"Tab", XK_Tab},          {"Space", XK_space},     {"Backspace", XK_BackSpace},
        {"Escape", XK_Escape},   {"Delete", XK_Delete},    {"Meta", XK_Super_L},    {"Home", XK_Home},
        {"End", XK_End},         {"PageUp", XK_Prior},     {"PageDown", XK_Next},   {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right}, {"ArrowDown", XK_Down},  {"ArrowUp", XK_Up},
    };
    if (auto it = named.find(name); it != named.end()) return it->second;
    // F1..F12, letters and digits carry their X names.
    return XStringToKeysym(std::string(name).c_str());
}

// The modifier keys behind the system's modifier flags.
const std::vector<std::pair<uint64_t, KeySym>>& modifierKeys()
{
    static const std::vector<std::pair<uint64_t, KeySym>> keys{
        {mac::kFlagShift, XK_Shift_L},
        {mac::kFlagControl, XK_Control_L},
        {mac::kFlagOption, XK_Alt_L},
        {mac::kFlagCommand, XK_Super_L},
    };
    return keys;
}

class XTestBackend : public InputBackend {
public:
    explicit XTestBackend(Display* display) : m_display(display) {}
    ~XTestBackend() override
    {
        restoreSpares();
        XCloseDisplay(m_display);
    }

    uint32_t mainDisplay() override { return 0; }

    // Displays are the monitors of the X screen, numbered as the screen capture numbers them.
    DisplayBounds displayBounds(uint32_t display) override
    {
        const auto& heads = monitors();
        return display < heads.size() ? heads[display] : DisplayBounds{};
    }

    void post(const InputEvent& e) override
    {
        switch (e.kind) {
        case InputEvent::Kind::Mouse: postMouse(e); break;
        case InputEvent::Kind::Key: postKey(e); break;
        case InputEvent::Kind::Scroll: postScroll(e); break;
        }
        XFlush(m_display);
    }

private:
    // Kept for a while: pointer events must not wait on replies from the X server.
    const std::vector<DisplayBounds>& monitors()
    {
        const auto now = std::chrono::steady_clock::now();
        if (!m_monitors.empty() && now - m_listedAt < std::chrono::seconds(30)) return m_monitors;
        m_listedAt = now;
        m_monitors.clear();
        if (XineramaIsActive(m_display)) {
            int count = 0;
            if (XineramaScreenInfo* heads = XineramaQueryScreens(m_display, &count)) {
                for (int i = 0; i < count; ++i)
                    m_monitors.push_back({double(heads[i].x_org), double(heads[i].y_org), double(heads[i].width), double(heads[i].height)});
                XFree(heads);
            }
        }
        const int s = DefaultScreen(m_display);
        if (m_monitors.empty()) m_monitors.push_back({0, 0, double(DisplayWidth(m_display, s)), double(DisplayHeight(m_display, s))});
        return m_monitors;
    }
    std::vector<DisplayBounds> m_monitors;
    std::chrono::steady_clock::time_point m_listedAt;

    static unsigned xButton(int button) { return button == 1 ? 3 : button == 2 ? 2 : 1; }

    void moveTo(double gx, double gy)
    {
        const int count = ScreenCount(m_display);
        double left = 0;
        int screen = 0;
        for (int i = 0; i < count; ++i) {
            const double w = DisplayWidth(m_display, i);
            screen = i;
            if (gx < left + w || i == count - 1) break;
            left += w;
        }
        const int x = static_cast<int>(std::lround(gx - left));
        const int y = static_cast<int>(std::lround(gy));
        XTestFakeMotionEvent(m_display, screen, x, y, CurrentTime);
    }

    void modifiers(uint64_t flags, bool down)
    {
        for (const auto& [flag, sym] : modifierKeys()) {
            if (!(flags & flag)) continue;
            const KeyCode kc = XKeysymToKeycode(m_display, sym);
            if (kc) XTestFakeKeyEvent(m_display, kc, down, CurrentTime);
        }
    }

    void postMouse(const InputEvent& e)
    {
        moveTo(e.x, e.y);
        bool press = false, release = false;
        switch (e.type) {
        case mac::kLeftMouseDown: case mac::kRightMouseDown: case mac::kOtherMouseDown: press = true; break;
        case mac::kLeftMouseUp: case mac::kRightMouseUp: case mac::kOtherMouseUp: release = true; break;
        default: return;  // moves and drags: the motion is all
        }
        modifiers(e.flags, true);
        XTestFakeButtonEvent(m_display, xButton(e.button), press && !release, CurrentTime);
        modifiers(e.flags, false);
    }

    void postKey(const InputEvent& e)
    {
        if (!e.text.empty()) {
            // The whole text travels with the key-down; the key-up carries it again.
            if (e.keyDown) typeText(e.text);
            return;
        }
        const auto name = macKeyName(e.keyCode);
        if (!name) return;
        const KeySym sym = keysymForKeyName(*name);
        const KeyCode kc = sym == NoSymbol ? 0 : XKeysymToKeycode(m_display, sym);
        if (!kc) return;
        if (e.keyDown) {
            modifiers(e.flags, true);
            XTestFakeKeyEvent(m_display, kc, True, CurrentTime);
        } else {
            XTestFakeKeyEvent(m_display, kc, False, CurrentTime);
            modifiers(e.flags, false);
        }
    }

    void clicks(unsigned button, int32_t lines)
    {
        // One wheel click of X scrolls about three lines.
        const int n = std::max(1, static_cast<int>(std::lround(std::abs(lines) / 3.0)));
        for (int i = 0; i < n; ++i) {
            XTestFakeButtonEvent(m_display, button, True, CurrentTime);
            XTestFakeButtonEvent(m_display, button, False, CurrentTime);
        }
    }

    void postScroll(const InputEvent& e)
    {
        if (e.wheel1 != 0) clicks(e.wheel1 > 0 ? 4 : 5, e.wheel1);
        if (e.wheelCount >= 2 && e.wheel2 != 0) clicks(e.wheel2 > 0 ? 6 : 7, e.wheel2);
    }

    void typeText(const std::u16string& text)
    {
        for (size_t i = 0; i < text.size(); ++i) {
            char32_t cp = text[i];
            if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            }
            typeCodePoint(cp);
        }
    }

    static KeySym keysymFor(char32_t cp)
    {
        if (cp == '\n' || cp == '\r') return XK_Return;
        if (cp == '\t') return XK_Tab;
        if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return static_cast<KeySym>(cp);
        if (cp < 0x20 || cp == 0x7f) return NoSymbol;
        return static_cast<KeySym>(0x01000000 | cp);
    }

    void tap(KeyCode kc, bool shift)
    {
        const KeyCode shiftKey = XKeysymToKeycode(m_display, XK_Shift_L);
        if (shift && shiftKey) XTestFakeKeyEvent(m_display, shiftKey, True, CurrentTime);
        XTestFakeKeyEvent(m_display, kc, True, CurrentTime);
        XTestFakeKeyEvent(m_display, kc, False, CurrentTime);
        if (shift && shiftKey) XTestFakeKeyEvent(m_display, shiftKey, False, CurrentTime);
    }

    void typeCodePoint(char32_t cp)
    {
        const KeySym sym = keysymFor(cp);
        if (sym == NoSymbol) return;
        const KeyCode kc = XKeysymToKeycode(m_display, sym);
        if (kc) {
            if (XkbKeycodeToKeysym(m_display, kc, 0, 0) == sym) return tap(kc, false);
            if (XkbKeycodeToKeysym(m_display, kc, 0, 1) == sym) return tap(kc, true);
        }
        if (const KeyCode lent = lendKey(sym)) tap(lent, false);
    }

    // A character the layout lacks gets a key that has no symbols of its own. The receiving
    // program looks the symbol up only when it reads the event, so a lent key keeps its symbol
    // as long as possible: each character keeps its key, and the key used longest ago is the
    // one lent anew, after a pause if it was used only a moment ago.
    KeyCode lendKey(KeySym sym)
    {
        findSpareKeys();
        if (m_spares.empty()) return 0;
        for (auto& s : m_spares)
            if (s.sym == sym) {
                s.usedMs = nowMs();
                return s.code;
            }
        Spare* oldest = &m_spares.front();
        for (auto& s : m_spares)
            if (s.usedMs < oldest->usedMs) oldest = &s;
        const int64_t since = nowMs() - oldest->usedMs;
        if (oldest->sym != NoSymbol && since < kRelendGapMs) {
            XSync(m_display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(kRelendGapMs - since));
        }
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(m_display, oldest->code, 2, syms, 1);
        XSync(m_display, False);
        oldest->sym = sym;
        oldest->usedMs = nowMs();
        return oldest->code;
    }

    static int64_t nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void findSpareKeys()
    {
        if (m_sparesFound) return;
        m_sparesFound = true;
        int minCode = 0, maxCode = 0, perCode = 0;
        XDisplayKeycodes(m_display, &minCode, &maxCode);
        KeySym* map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
        if (!map) return;
        for (int code = maxCode; code >= minCode && m_spares.size() < kMaxSpares; --code) {
            bool empty = true;
            for (int j = 0; j < perCode; ++j)
                if (map[(code - minCode) * perCode + j] != NoSymbol) empty = false;
            if (empty) m_spares.push_back({static_cast<KeyCode>(code), NoSymbol, 0});
        }
        XFree(map);
    }

    void restoreSpares()
    {
        bool changed = false;
        for (auto& s : m_spares) {
            if (s.sym == NoSymbol) continue;
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(m_display, s.code, 2, none, 1);
            s.sym = NoSymbol;
            changed = true;
        }
        if (changed) XSync(m_display, False);
    }

    // Enough for any text typed at once; a key lent again waits until its last use is this old.
    static constexpr size_t kMaxSpares = 32;
    static constexpr int64_t kRelendGapMs = 150;

    struct Spare {
        KeyCode code;
        KeySym sym;
        int64_t usedMs;
    };

    Display* m_display;
    std::vector<Spare> m_spares;
    bool m_sparesFound = false;
};

}  // namespace

std::unique_ptr<InputBackend> createInputBackend()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::make_unique<XTestBackend>(display);
}

}  // namespace wdn::platform
