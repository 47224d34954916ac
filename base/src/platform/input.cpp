/*
 * Turns raw key, button and wheel input into per-step state, a list of events and named actions. A
 * step starts with update(), which clears the pressed and released marks and measures mouse
 * movement. Keys and buttons then arrive directly through keyEvent and mouseEvent, or from the
 * queue through deliverQueued, and both ways end in applyKey and applyButton. Actions are indexes
 * into lists of packed binding words, which testAction compares with that state. The key tables
 * are static, shared between Input objects and filled by the constructor.
 */
#include <base/ini.h>
#include <base/input.h>
#include <base/joystick.h>
#include <base/print.h>
#include <base/window.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace base {
namespace {

// Scan code (set 1, +128 for extended keys) to engine key code, and each code's character
// without and with Shift (UK layout, Latin-1).
uint8_t s_keyCodes[256];
// Indexed by engine key code, so the codes have to stay below 128.
char s_chars[128];
char s_shiftChars[128];

// plain and shifted are character codes; 0 means that the key types nothing.
struct KeyEntry {
    int scan;
    int code;
    int plain, shifted;
};

// Keys outside the regular ranges.
constexpr KeyEntry s_otherKeys[] = {
    {1, Key::Escape, 0, 0},
    {41, Key::Grave, 96, 172}, // grave accent, not sign
    {12, Key::Minus, '-', '_'},
    {13, Key::Equals, '=', '+'},
    {14, Key::Backspace, 0, 0},
    {15, Key::Tab, 9, 9},
    {26, Key::LeftBracket, '[', '{'},
    {27, Key::RightBracket, ']', '}'},
    {28, Key::Enter, 10, 10},
    {39, Key::Semicolon, ';', ':'},
    {40, Key::Apostrophe, 39, 64}, // apostrophe, at sign
    {43, Key::Hash, '#', '~'},     // left of Enter
    {86, Key::Backslash, 92, 124}, // backslash left of Z
    {51, Key::Comma, ',', '<'},
    {52, Key::FullStop, '.', '>'},
    {53, Key::Slash, '/', '?'},
    {57, Key::Space, ' ', ' '},
    {128 + 82, Key::Insert, 0, 0},
    {128 + 83, Key::Delete, 0, 0},
    {128 + 71, Key::Home, 0, 0},
    {128 + 79, Key::End, 0, 0},
    {128 + 73, Key::PageUp, 0, 0},
    {128 + 81, Key::PageDown, 0, 0},
    {128 + 75, Key::Left, 0, 0},
    {128 + 77, Key::Right, 0, 0},
    {128 + 72, Key::Up, 0, 0},
    {128 + 80, Key::Down, 0, 0},
    {128 + 53, Key::NumpadDivide, '/', '/'},
    {55, Key::NumpadMultiply, '*', '*'},
    {74, Key::NumpadSubtract, '-', '-'},
    {78, Key::NumpadAdd, '+', '+'},
    {83, Key::NumpadDecimal, 0, 0},
    {128 + 28, Key::NumpadEnter, 10, 10},
    {69, Key::Pause, 0, 0},
    {42, Key::LeftShift, 0, 0},
    {54, Key::RightShift, 0, 0},
    {29, Key::LeftCtrl, 0, 0},
    {128 + 29, Key::RightCtrl, 0, 0},
    {56, Key::Alt, 0, 0}, // left Alt: the Alt modifier
    {128 + 56, Key::RightAlt, 0, 0},
    {128 + 91, Key::LeftWindows, 0, 0},
    {128 + 92, Key::RightWindows, 0, 0},
    {128 + 93, Key::Menu, 0, 0},
    {70, Key::ScrollLock, 0, 0},
    {128 + 69, Key::NumLock, 0, 0},
    {58, Key::CapsLock, 0, 0},
};

// Right Alt gives no modifier, unlike the right-hand Ctrl, Shift and Windows keys.
int modifierOf(int key) {
    switch (key) {
    case Key::LeftCtrl:
    case Key::RightCtrl: return Input::Ctrl;
    case Key::LeftShift:
    case Key::RightShift: return Input::Shift;
    case Key::Alt: return Input::Alt;
    case Key::LeftWindows:
    case Key::RightWindows: return Input::WindowsKey;
    default: return 0;
    }
}

// getBindings returns a reference, so it needs an empty list that outlives the call.
const std::vector<uint32_t> s_noBindings;

} // namespace

void Input::initKeyTables() {
    memset(s_keyCodes, 0, sizeof s_keyCodes);
    memset(s_chars, 0, sizeof s_chars);
    memset(s_shiftChars, 0, sizeof s_shiftChars);
    // Scan codes not set here keep key code 0, which getKeyCode also returns for a scan code out
    // of range.
    auto set = [](int scan, int code, int plain, int shifted) {
        s_keyCodes[scan] = static_cast<uint8_t>(code);
        s_chars[code] = static_cast<char>(plain);
        s_shiftChars[code] = static_cast<char>(shifted);
    };
    // In alphabetical order. The scan codes follow the place of the key on the keyboard: Q is
    // entry 16 with scan code 16, W is entry 22 with scan code 17.
    static const uint8_t letterScans[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                            49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    for (int i = 0; i < 26; ++i) set(letterScans[i], Key::A + i, 'a' + i, 'A' + i);
    set(11, Key::Digit0, '0', ')');
    static const char digitShift[9] = {'!', '"', static_cast<char>(163), '$', '%', '^', '&', '*', '('};
    // For i = 2 this sets scan code 4 to the digit 3, with 163, the pound sign, as its shifted
    // character.
    for (int i = 0; i < 9; ++i)
        set(2 + i, Key::Digit1 + i, '1' + i, static_cast<unsigned char>(digitShift[i]));
    // The navigation keys use the same numbers with 128 added: 71 is Numpad7, 128 + 71 is Home.
    static const uint8_t keypadScans[10] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};
    for (int i = 0; i < 10; ++i) set(keypadScans[i], Key::Numpad0 + i, '0' + i, '0' + i);
    for (int i = 0; i < 9; ++i) set(59 + i, Key::F1 + i, 0, 0);
    set(87, Key::F11, 0, 0);
    set(88, Key::F12, 0, 0);
    for (const KeyEntry& k : s_otherKeys) set(k.scan, k.code, k.plain, k.shifted);
}

int Input::getKeyCode(int scanCode) {
    return scanCode >= 0 && scanCode < 256 ? s_keyCodes[scanCode] : 0;
}

char Input::getKeyChar(int keyCode, bool shift) {
    if (!validKey(keyCode)) return 0;
    return shift ? s_shiftChars[keyCode] : s_chars[keyCode];
}

Input::Input(Window* window) : m_window(window) {
    reset();
    initKeyTables();
    // Taken after reset(), which puts the mouse at 0, 0; otherwise the first update() would report
    // the whole distance from the origin as movement.
    const Point p = getCursorPosition();
    m_mouse.x = p.x;
    m_mouse.y = p.y;
}

Input::~Input() = default;

void Input::reset() {
    memset(m_keyDown, 0, sizeof m_keyDown);
    memset(m_keyFlags, 0, sizeof m_keyFlags);
    m_modifiers = 0;
    m_lastKey = 0;
    m_lastChar = 0;
    m_mouse.x = m_mouse.y = 0;
    m_mouse.held = m_mouse.pressed = m_mouse.released = 0;
    m_mouse.wheel = 0;
    m_mouse.dx = m_mouse.dy = 0;
    m_events.clear();
    m_queue.clear();
}

Point Input::getCursorPosition() const {
    if (!m_window) return Point();
    const Point p = m_window->getCursorPosition();
    // The window counts y from the top, the engine from the bottom: in a window 600 high, 100
    // becomes 500.
    return Point(p.x, m_window->getHeight() - p.y);
}

void Input::update() {
    // The marks last for one step, so update() has to run before the step's events are applied, or
    // it would wipe them. m_keyDown, the held buttons and the modifiers carry over.
    memset(m_keyFlags, 0, sizeof m_keyFlags);
    m_events.clear();
    m_lastKey = 0;
    m_lastChar = 0;
    m_mouse.pressed = m_mouse.released = 0;
    m_mouse.wheel = 0;
    const Point p = getCursorPosition();
    // The warp terms hold movement made before warpMouse. If the mouse was at 100, moved to 130,
    // was warped to 400 and then moved to 405, dx is 405 − 400 + 30 = 35.
    m_mouse.dx = p.x - m_mouse.x + m_mouse.warpX;
    m_mouse.dy = p.y - m_mouse.y + m_mouse.warpY;
    m_mouse.x = p.x;
    m_mouse.y = p.y;
    m_mouse.warpX = m_mouse.warpY = 0;
    updateJoysticks();
}

void Input::keyEvent(int scanCode, bool down) {
    applyKey(scanCode, down);
}

void Input::mouseEvent(int button, bool down) {
    // The position is the one from the last update() or warp, not read afresh.
    applyButton(button, down, m_mouse.getPosition());
}

void Input::applyKey(int scanCode, bool down) {
    const int k = getKeyCode(scanCode);
    // Unknown scan codes all map to key 0; they use slot 0 and still produce an event.
    m_keyDown[k] = down;
    InputEvent e;
    e.code = k;
    if (down) {
        // Bit 1 marks a press and bit 2 a release, the same values testAction takes as its test.
        // Both can be set in one step.
        m_keyFlags[k] |= 1;
        m_modifiers |= modifierOf(k);
        m_lastKey = k;
        // Has to follow the modifier update, so that the character matches the Shift state stored
        // in the event.
        m_lastChar = getKeyChar(k, m_modifiers & Shift);
        e.character = m_lastChar;
    } else {
        m_keyFlags[k] |= 2;
        m_modifiers &= ~modifierOf(k);
        e.type = InputEvent::KEY_UP;
    }
    e.modifiers = m_modifiers;
    e.buttons = m_mouse.held;
    e.position = m_mouse.getPosition();
    m_events.push_back(e);
}

void Input::applyButton(int button, bool down, Point position) {
    if (button < 1 || button > 32) return;
    // Buttons count from 1, bits from 0: button 1 is bit 0 and button 32 is bit 31. The range
    // check above keeps the shift valid.
    const int mask = static_cast<int>(1u << (button - 1));
    if (down) {
        m_mouse.held |= mask;
        m_mouse.pressed |= mask;
    } else {
        m_mouse.held &= ~mask;
        m_mouse.released |= mask;
    }
    InputEvent e;
    e.type = down ? InputEvent::BUTTON_DOWN : InputEvent::BUTTON_UP;
    e.code = button;
    e.modifiers = m_modifiers;
    e.buttons = m_mouse.held;
    e.position = position;
    m_events.push_back(e);
}

void Input::queueKeyEvent(int scanCode, bool down) {
    m_queue.push_back({Queued::KEY, down, scanCode, Point(), 0});
}

void Input::queueMouseEvent(int button, bool down, Point position) {
    // Checked on entry, because conflicts() shifts by the button number before applyButton gets to
    // check it.
    if (button < 1 || button > 32) return;
    m_queue.push_back({Queued::BUTTON, down, button, position, 0});
}

void Input::queueWheelEvent(float notches) {
    m_queue.push_back({Queued::WHEEL, false, 0, Point(), notches});
}

bool Input::conflicts(const Queued& e) const {
    switch (e.kind) {
    // A press as well as a release counts, so a key changes at most once per step unless the queue
    // is over its limit.
    case Queued::KEY: return m_keyFlags[getKeyCode(e.code)] != 0;
    case Queued::BUTTON: {
        const int mask = static_cast<int>(1u << (e.code - 1));
        return ((m_mouse.pressed | m_mouse.released) & mask) != 0;
    }
    case Queued::WHEEL: break;
    }
    return false;
}

void Input::deliverQueued() {
    // Past the limit the step takes everything: a slow frame's keys arrive late, not later.
    const bool all = m_queue.size() > MAX_WAITING;
    // If the queue holds a press and a release of one key, this step applies the press and stops
    // at the release. The key is thus seen as held for a step, even if both arrived together.
    size_t i = 0;
    for (; i < m_queue.size(); ++i) {
        const Queued& e = m_queue[i];
        // A change this step already saw waits for the next step, and so does all after it.
        if (!all && conflicts(e)) break;
        switch (e.kind) {
        case Queued::KEY: applyKey(e.code, e.down); break;
        case Queued::BUTTON: applyButton(e.code, e.down, e.position); break;
        // Wheel movement never conflicts; notches within a step add up.
        case Queued::WHEEL: m_mouse.wheel += e.notches; break;
        }
    }
    // Only the delivered front part goes; the rest keeps its order for the next step.
    m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(i));
}

Point Input::warpMouse(int x, int y) {
    const Point p = getCursorPosition();
    // Saves the movement since the last update() before the position is replaced, so that update()
    // can add it back and the jump itself does not count as movement.
    m_mouse.warpX += p.x - m_mouse.x;
    m_mouse.warpY += p.y - m_mouse.y;
    if (!m_window) return Point();
    if (m_window->setCursorPosition(x, m_window->getHeight() - y)) {
        m_mouse.x = x;
        m_mouse.y = y;
    }
    return m_window->getCursorPosition();
}

unsigned Input::getAction(const char* name) {
    auto it = m_actionNames.find(name);
    if (it != m_actionNames.end()) return it->value;
    // The lowest index no name holds: setAction may have placed names anywhere.
    std::vector<bool> used(m_actionNames.size() + 1, false);
    // With n names at most n indexes are taken, so one of the n + 1 slots stays free and the
    // search below ends. Indexes beyond the table are ignored: names at 0, 1 and 5 give a table of
    // four and the new index 2.
    for (const auto& node : m_actionNames) {
        if (node.value < used.size()) used[node.value] = true;
    }
    unsigned index = 0;
    while (used[index]) ++index;
    m_actionNames[name] = index;
    return index;
}

unsigned Input::setAction(const char* name, unsigned index) {
    if (m_actionNames.contains(name)) {
        const char* current = getActionName(index);
        base::print("Warning: setAction %s already exists as %s\n", name, current ? current : "");
    }
    // An existing name moves to the new index. Bindings are stored by index, so they stay with the
    // old one.
    m_actionNames[name] = index;
    return index;
}

const char* Input::getActionName(unsigned index) const {
    // If several names share an index, the first one the map yields is returned.
    for (const auto& node : m_actionNames) {
        if (node.value == index) return node.key;
    }
    return nullptr;
}

std::vector<uint32_t>& Input::bindingsOf(unsigned action) {
    // The list grows up to the given index, so actions should stay small and dense. Growing can
    // move the lists, so a reference returned earlier must not be kept. The cast comes first so
    // that adding 1 does not wrap in 32 bits.
    if (action >= m_bindings.size()) m_bindings.resize(static_cast<size_t>(action) + 1);
    return m_bindings[action];
}

void Input::addBinding(unsigned action, uint32_t word) {
    bindingsOf(action).push_back(word);
}

// Bits 0 to 7 hold the low byte of the code, bits 8 and 9 the kind, and bits 10 to 15 either the
// rest of a key code or the joystick number. Key code 300 is split into 44 and 1; button 5 of
// joystick 2 stores 5 and 2. Six bits leave room for joysticks 0 to 63. saveBindings writes these
// words to disk, so a changed layout would misread existing files.
uint32_t Input::packBinding(int kind, int code, int joystick) {
    const uint32_t low = static_cast<uint32_t>(code) & 0xFF;
    uint32_t high = static_cast<uint32_t>(kind) & 3;
    if (kind == KeyBinding) high |= (static_cast<uint32_t>(code) >> 8) << 2;
    if (kind == JoystickBinding) high |= static_cast<uint32_t>(joystick) << 2;
    return low | (high & 0xFF) << 8;
}

Input::Binding Input::unpackBinding(uint32_t word) {
    Binding b;
    b.kind = static_cast<int>((word >> 8) & 3);
    b.code = static_cast<int>(word & 0xFF);
    const int extra = static_cast<int>((word >> 10) & 0x3F);
    if (b.kind == KeyBinding) b.code |= extra << 8;
    if (b.kind == JoystickBinding) b.joystick = extra;
    return b;
}

void Input::bindKey(unsigned action, int key) {
    addBinding(action, packBinding(KeyBinding, key));
}

void Input::bindKeys(unsigned action, int key1, int key2) {
    bindKey(action, key1);
    bindKey(action, key2);
}

void Input::bindKeys(unsigned action, int key1, int key2, int key3) {
    bindKey(action, key1);
    bindKey(action, key2);
    bindKey(action, key3);
}

void Input::bindMouseButton(unsigned action, int button) {
    addBinding(action, packBinding(MouseBinding, button));
}

void Input::bindJoystickButton(unsigned action, int joystick, int button) {
    addBinding(action, packBinding(JoystickBinding, button, joystick));
}

void Input::clearBindings(unsigned action) {
    if (action < m_bindings.size()) m_bindings[action].clear();
}

void Input::clearAllBindings() {
    for (auto& list : m_bindings) list.clear();
}

const std::vector<uint32_t>& Input::getBindings(unsigned action) const {
    return action < m_bindings.size() ? m_bindings[action] : s_noBindings;
}

// test is 0 for held, 1 for pressed in this step and 2 for released in this step. One matching
// binding is enough, and an action without bindings is never active.
bool Input::testAction(unsigned action, int test) const {
    if (action >= m_bindings.size()) return false;
    for (uint32_t word : m_bindings[action]) {
        const Binding b = unpackBinding(word);
        const int code = b.code;
        bool hit = false;
        if (b.kind == KeyBinding) {
            // Codes beyond the key table (a second byte, or a low byte of 128 and more) never hold.
            if (validKey(code)) {
                hit = test == 0 ? m_keyDown[code] != 0 : (m_keyFlags[code] & test) != 0;
            }
        } else if (b.kind == MouseBinding) {
            // The code is used as a bit number here, so 0 tests the button that applyButton calls
            // 1.
            if (code < 32) {
                const int mask = test == 0 ? m_mouse.held : test == 1 ? m_mouse.pressed : m_mouse.released;
                hit = (static_cast<unsigned>(mask) >> code) & 1;
            }
        } else if (b.kind == JoystickBinding) {
            // Needs no null check: for an unknown index getJoystick returns the shared empty
            // joystick.
            const Joystick* j = getJoystick(b.joystick);
            hit = test == 0   ? j->isButtonDown(code)
                  : test == 1 ? j->isButtonPressed(code)
                              : j->isButtonReleased(code);
        }
        if (hit) return true;
    }
    return false;
}

bool Input::isDown(unsigned action) const {
    return testAction(action, 0);
}
bool Input::isPressed(unsigned action) const {
    return testAction(action, 1);
}
bool Input::isReleased(unsigned action) const {
    return testAction(action, 2);
}

void Input::saveBindings(IniFile& file) const {
    IniFile::Section& section = file.addSection("input");
    for (unsigned i = 0; i < m_bindings.size(); ++i) {
        const char* name = getActionName(i);
        // Bindings of an action without a name are not saved, since the name is the key in the
        // file.
        if (!name) continue;
        // One entry per binding: the document keeps repeated keys.
        for (uint32_t word : m_bindings[i])
            section.setValue(name, IniFile::Value(static_cast<unsigned>(word)));
    }
}

void Input::loadBindings(const IniFile& file) {
    if (!file.hasSection("input")) return;
    for (const IniFile::Section::Entry& entry : file.getSection("input")) {
        if (!entry.key) continue;
        // Entries are matched by name, so an action may have another index than when it was saved.
        // Bindings are added to those already there; call clearAllBindings first to replace them.
        addBinding(getAction(entry.key), entry.value.toUnsigned());
    }
}

Joystick* Input::getJoystick(int index) const {
    if (index >= 0 && index < static_cast<int>(m_joysticks.size())) return m_joysticks[index].get();
    return &Joystick::empty();
}

void Input::addJoystick(Joystick* joystick) {
    // The list takes ownership of the joystick.
    if (joystick) m_joysticks.emplace_back(joystick);
}

void Input::updateJoysticks() {
    for (const auto& j : m_joysticks) j->update();
}

int Input::findJoysticks(const char* devicePrefix) {
    // Gaps in the numbering are skipped, so the ID and the list index can differ: if only devices
    // 0 and 2 open, an empty list gets them at indexes 0 and 1 with IDs 0 and 2. Bindings use the
    // list index. A second call appends the devices again.
    for (int i = 0; i < 32; ++i) {
        char path[512];
        snprintf(path, sizeof path, "%s%d", devicePrefix, i);
        Joystick* j = Joystick::openDevice(path);
        if (!j) continue;
        j->setID(i);
        base::print("Joystick %s: %d axes, %d buttons\n", j->getName(), j->getAxisCount(),
                    j->getButtonCount());
        m_joysticks.emplace_back(j);
    }
    return static_cast<int>(m_joysticks.size());
}

} // namespace base
