#include <base/ini.h>
#include <base/input.h>
#include <base/joystick.h>
#include <base/window.h>

#include <cstdio>
#include <cstring>

namespace base {
namespace {

// Scan code (set 1, +128 for extended keys) to engine key code, and each code's character
// without and with Shift (UK layout, Latin-1).
uint8_t s_keyCodes[256];
char s_chars[128];
char s_shiftChars[128];

struct KeyEntry {
    int scan;
    int code;
    int plain, shifted;
};

// Keys outside the regular ranges.
constexpr KeyEntry s_otherKeys[] = {
    {1, 59, 0, 0},            // Escape
    {41, 60, 96, 172},        // grave accent, not sign
    {12, 61, '-', '_'},       //
    {13, 62, '=', '+'},       //
    {14, 63, 0, 0},           // Backspace
    {15, 64, 9, 9},           // Tab
    {26, 65, '[', '{'},       //
    {27, 66, ']', '}'},       //
    {28, 67, 10, 10},         // Enter
    {39, 68, ';', ':'},       //
    {40, 69, 39, 64},         // apostrophe, at sign
    {43, 70, '#', '~'},       // left of Enter
    {86, 71, 92, 124},        // backslash left of Z
    {51, 72, ',', '<'},       //
    {52, 73, '.', '>'},       //
    {53, 74, '/', '?'},       //
    {57, 75, ' ', ' '},       // Space
    {128 + 82, 76, 0, 0},     // Insert
    {128 + 83, 77, 0, 0},     // Delete
    {128 + 71, 78, 0, 0},     // Home
    {128 + 79, 79, 0, 0},     // End
    {128 + 73, 80, 0, 0},     // Page Up
    {128 + 81, 81, 0, 0},     // Page Down
    {128 + 75, 82, 0, 0},     // Left
    {128 + 77, 83, 0, 0},     // Right
    {128 + 72, 84, 0, 0},     // Up
    {128 + 80, 85, 0, 0},     // Down
    {128 + 53, 86, '/', '/'}, // keypad /
    {55, 87, '*', '*'},       // keypad *
    {74, 88, '-', '-'},       // keypad -
    {78, 89, '+', '+'},       // keypad +
    {83, 90, 0, 0},           // keypad full stop
    {128 + 28, 91, 10, 10},   // keypad Enter
    {69, 93, 0, 0},           // Pause
    {42, 115, 0, 0},          // left Shift
    {54, 116, 0, 0},          // right Shift
    {29, 117, 0, 0},          // left Ctrl
    {128 + 29, 118, 0, 0},    // right Ctrl
    {56, 119, 0, 0},          // left Alt: the Alt modifier
    {128 + 56, 120, 0, 0},    // right Alt
    {128 + 91, 121, 0, 0},    // left Windows
    {128 + 92, 122, 0, 0},    // right Windows
    {128 + 93, 123, 0, 0},    // Menu
    {70, 124, 0, 0},          // Scroll Lock
    {128 + 69, 125, 0, 0},    // Num Lock
    {58, 126, 0, 0},          // Caps Lock
};

int modifierOf(int key) {
    switch (key) {
    case 117:
    case 118: return Input::Ctrl;
    case 115:
    case 116: return Input::Shift;
    case 119: return Input::Alt;
    case 121:
    case 122: return Input::WindowsKey;
    default: return 0;
    }
}

const std::vector<uint32_t> s_noBindings;

} // namespace

void Input::initKeyTables() {
    memset(s_keyCodes, 0, sizeof s_keyCodes);
    memset(s_chars, 0, sizeof s_chars);
    memset(s_shiftChars, 0, sizeof s_shiftChars);
    auto set = [](int scan, int code, int plain, int shifted) {
        s_keyCodes[scan] = static_cast<uint8_t>(code);
        s_chars[code] = static_cast<char>(plain);
        s_shiftChars[code] = static_cast<char>(shifted);
    };
    static const uint8_t letterScans[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                            49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    for (int i = 0; i < 26; ++i) set(letterScans[i], 1 + i, 'a' + i, 'A' + i);
    set(11, 27, '0', ')');
    static const char digitShift[9] = {'!', '"', static_cast<char>(163), '$', '%', '^', '&', '*', '('};
    for (int i = 0; i < 9; ++i) set(2 + i, 28 + i, '1' + i, static_cast<unsigned char>(digitShift[i]));
    static const uint8_t keypadScans[10] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};
    for (int i = 0; i < 10; ++i) set(keypadScans[i], 37 + i, '0' + i, '0' + i);
    for (int i = 0; i < 9; ++i) set(59 + i, 47 + i, 0, 0); // F1-F9
    set(87, 57, 0, 0);                                     // F11
    set(88, 58, 0, 0);                                     // F12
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
    const Point p = getCursorPosition();
    m_mouse.x = p.x;
    m_mouse.y = p.y;
}

Input::~Input() {
    for (Joystick* j : m_joysticks) delete j;
}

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
}

Point Input::getCursorPosition() const {
    if (!m_window) return Point();
    const Point p = m_window->getCursorPosition();
    return Point(p.x, m_window->getHeight() - p.y);
}

void Input::update() {
    memset(m_keyFlags, 0, sizeof m_keyFlags);
    m_lastKey = 0;
    m_lastChar = 0;
    m_mouse.pressed = m_mouse.released = 0;
    m_mouse.wheel = 0;
    const Point p = getCursorPosition();
    m_mouse.dx = p.x - m_mouse.x + m_mouse.warpX;
    m_mouse.dy = p.y - m_mouse.y + m_mouse.warpY;
    m_mouse.x = p.x;
    m_mouse.y = p.y;
    m_mouse.warpX = m_mouse.warpY = 0;
    updateJoysticks();
}

void Input::keyEvent(int scanCode, bool down) {
    const int k = getKeyCode(scanCode);
    m_keyDown[k] = down;
    if (down) {
        m_keyFlags[k] |= 1;
        m_modifiers |= modifierOf(k);
        m_lastKey = k;
        m_lastChar = getKeyChar(k, m_modifiers & Shift);
    } else {
        m_keyFlags[k] |= 2;
        m_modifiers &= ~modifierOf(k);
    }
}

void Input::mouseEvent(int button, bool down) {
    if (button < 1 || button > 32) return;
    const int mask = static_cast<int>(1u << (button - 1));
    if (down) {
        m_mouse.held |= mask;
        m_mouse.pressed |= mask;
    } else {
        m_mouse.held &= ~mask;
        m_mouse.released |= mask;
    }
}

Point Input::warpMouse(int x, int y) {
    const Point p = getCursorPosition();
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
        printf("Warning: setAction %s already exists as %s\n", name, current ? current : "");
    }
    m_actionNames[name] = index;
    return index;
}

const char* Input::getActionName(unsigned index) const {
    for (const auto& node : m_actionNames) {
        if (node.value == index) return node.key;
    }
    return nullptr;
}

std::vector<uint32_t>& Input::bindingsOf(unsigned action) {
    if (action >= m_bindings.size()) m_bindings.resize(static_cast<size_t>(action) + 1);
    return m_bindings[action];
}

void Input::addBinding(unsigned action, uint32_t word) {
    bindingsOf(action).push_back(word);
}

void Input::bindKey(unsigned action, int key) {
    const uint32_t code = static_cast<uint32_t>(key) & 0xFF;
    const uint32_t high = ((static_cast<uint32_t>(key) >> 8) << 2) & 0xFF;
    addBinding(action, code | high << 8);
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
    addBinding(action, (static_cast<uint32_t>(button) & 0xFF) | MouseBinding << 8);
}

void Input::bindJoystickButton(unsigned action, int joystick, int button) {
    const uint32_t kind = (static_cast<uint32_t>(joystick) * 4 + JoystickBinding) & 0xFF;
    addBinding(action, (static_cast<uint32_t>(button) & 0xFF) | kind << 8);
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

bool Input::testAction(unsigned action, int test) const {
    if (action >= m_bindings.size()) return false;
    for (uint32_t word : m_bindings[action]) {
        const int code = word & 0xFF;
        const int kind = (word >> 8) & 3;
        const int extra = (word >> 10) & 0x3F;
        bool hit = false;
        if (kind == KeyBinding) {
            // Codes beyond the key table (a second byte, or a low byte of 128 and more) never hold.
            if (extra == 0 && validKey(code)) {
                hit = test == 0 ? m_keyDown[code] != 0 : (m_keyFlags[code] & test) != 0;
            }
        } else if (kind == MouseBinding) {
            if (code < 32) {
                const int mask = test == 0 ? m_mouse.held : test == 1 ? m_mouse.pressed : m_mouse.released;
                hit = (static_cast<unsigned>(mask) >> code) & 1;
            }
        } else if (kind == JoystickBinding) {
            const Joystick* j = getJoystick(extra);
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
        addBinding(getAction(entry.key), entry.value.toUnsigned());
    }
}

Joystick* Input::getJoystick(int index) const {
    if (index >= 0 && index < static_cast<int>(m_joysticks.size())) return m_joysticks[index];
    return &Joystick::empty();
}

void Input::updateJoysticks() {
    for (Joystick* j : m_joysticks) j->update();
}

int Input::findJoysticks(const char* devicePrefix) {
    for (int i = 0; i < 32; ++i) {
        char path[512];
        snprintf(path, sizeof path, "%s%d", devicePrefix, i);
        Joystick* j = Joystick::openDevice(path);
        if (!j) continue;
        j->setID(i);
        printf("Joystick %s: %d axes, %d buttons\n", j->getName(), j->getAxisCount(), j->getButtonCount());
        m_joysticks.push_back(j);
    }
    return static_cast<int>(m_joysticks.size());
}

} // namespace base
