#include "remote/inject.h"

#include "wdn/platform/mac_keys.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace wdn::ui {

namespace {

namespace mac = platform::mac;

struct ButtonTypes {
    int press, release, drag;
};

// Indexed by the event's button number: left, right, other (middle).
constexpr ButtonTypes kButtons[3] = {
    {mac::kLeftMouseDown, mac::kLeftMouseUp, mac::kLeftMouseDragged},
    {mac::kRightMouseDown, mac::kRightMouseUp, mac::kRightMouseDragged},
    {mac::kOtherMouseDown, mac::kOtherMouseUp, mac::kOtherMouseDragged},
};

const ButtonTypes& typesOf(int button)
{
    return kButtons[std::clamp(button, 0, 2)];
}

}  // namespace

std::optional<uint16_t> macKeyCode(std::string_view name)
{
    return platform::macKeyCode(name);
}

uint64_t modifierFlags(const ModifierSet& mods)
{
    uint64_t flags = 0;
    if (mods.has(ModifierSet::Shift)) flags |= mac::kFlagShift;
    if (mods.has(ModifierSet::Ctrl)) flags |= mac::kFlagControl;
    if (mods.has(ModifierSet::Alt)) flags |= mac::kFlagOption;
    if (mods.has(ModifierSet::Meta)) flags |= mac::kFlagCommand;
    return flags;
}

std::unique_ptr<InputInjector> InputInjector::create()
{
    auto backend = platform::createInputBackend();
    if (!backend) return nullptr;
    return std::make_unique<MacInjector>(std::move(backend));
}

MacInjector::MacInjector(std::unique_ptr<platform::InputBackend> backend, const Clock& clock)
    : m_backend(std::move(backend)), m_clock(clock)
{
}

void MacInjector::setScreen(const std::optional<std::string>& id)
{
    m_display.reset();
    if (!id) return;
    bool ok = false;
    const uint32_t v = QString::fromStdString(*id).toUInt(&ok, 10);
    if (ok) m_display = v;
}

MacInjector::Point MacInjector::point(double fx, double fy)
{
    const platform::DisplayBounds b = m_backend->displayBounds(m_display ? *m_display : m_backend->mainDisplay());
    Point p{b.x + fx * b.width, b.y + fy * b.height};
    m_lastPoint = p;
    return p;
}

void MacInjector::handle(const RemoteInput& event)
{
    std::visit(
        [this](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, PointerMove>) move(e);
            else if constexpr (std::is_same_v<T, PointerButton>) button(e);
            else if constexpr (std::is_same_v<T, Wheel>) wheel(e);
            else if constexpr (std::is_same_v<T, TypeText>) text(e);
            else if constexpr (std::is_same_v<T, KeyPress>) key(e);
        },
        static_cast<const RemoteInput::variant&>(event));
}

void MacInjector::move(const PointerMove& e)
{
    platform::InputEvent ev;
    ev.kind = platform::InputEvent::Kind::Mouse;
    ev.type = m_pressed ? typesOf(*m_pressed).drag : mac::kMouseMoved;
    ev.button = m_pressed.value_or(0);
    const Point p = point(e.x, e.y);
    ev.x = p.x;
    ev.y = p.y;
    m_backend->post(ev);
}

void MacInjector::button(const PointerButton& e)
{
    platform::InputEvent ev;
    ev.kind = platform::InputEvent::Kind::Mouse;
    ev.type = e.down ? typesOf(e.button).press : typesOf(e.button).release;
    ev.button = e.button;
    const Point p = point(e.x, e.y);
    ev.x = p.x;
    ev.y = p.y;
    if (!e.mods.empty()) ev.flags = modifierFlags(e.mods);
    if (e.down) {
        const QDateTime now = m_clock.now();
        const bool fresh = !m_lastPress || m_lastPress->msecsTo(now) > kMultiClickGapMs - 1;
        m_clickCount = fresh ? 1 : m_clickCount + 1;
        m_lastPress = now;
        m_pressed = e.button;
    } else {
        m_pressed.reset();
    }
    // The release of a double click carries 2 like its press.
    ev.clickState = std::clamp(m_clickCount, 1, 3);
    m_backend->post(ev);
}

void MacInjector::wheel(const Wheel& e)
{
    platform::InputEvent ev;
    ev.kind = platform::InputEvent::Kind::Scroll;
    ev.units = mac::kScrollUnitLine;
    ev.wheelCount = 2;
    // lround rounds half away from zero.
    ev.wheel1 = static_cast<int32_t>(std::lround(-3.0 * e.dy));
    ev.wheel2 = static_cast<int32_t>(std::lround(-3.0 * e.dx));
    m_backend->post(ev);
}

void MacInjector::text(const TypeText& e)
{
    const std::u16string units = QString::fromStdString(e.text).toStdU16String();
    if (units.empty()) return;
    for (bool down : {true, false}) {
        platform::InputEvent ev;
        ev.kind = platform::InputEvent::Kind::Key;
        ev.keyCode = 0;
        ev.keyDown = down;
        ev.text = units;
        m_backend->post(ev);
    }
}

void MacInjector::key(const KeyPress& e)
{
    const auto code = macKeyCode(e.key);
    if (!code) return;
    for (bool down : {true, false}) {
        platform::InputEvent ev;
        ev.kind = platform::InputEvent::Kind::Key;
        ev.keyCode = *code;
        ev.keyDown = down;
        ev.flags = modifierFlags(e.mods);
        m_backend->post(ev);
    }
}

void MacInjector::endSession()
{
    if (!m_pressed) return;
    const int b = *m_pressed;
    m_pressed.reset();
    platform::InputEvent ev;
    ev.kind = platform::InputEvent::Kind::Mouse;
    ev.type = typesOf(b).release;
    ev.button = b;
    const Point p = m_lastPoint ? *m_lastPoint : point(0.5, 0.5);
    ev.x = p.x;
    ev.y = p.y;
    ev.clickState = std::clamp(m_clickCount, 1, 3);
    m_backend->post(ev);
}

}  // namespace wdn::ui
