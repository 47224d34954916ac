#pragma once

// Keyboard, mouse and joystick state under the engine's own key codes, and named actions bound
// to keys, mouse buttons and joystick buttons.
//
// Delivery: the state and the "this step" flags, masks, last key and last character hold from
// one update (the begin-step) to the next. keyEvent and mouseEvent change them at once. The
// window's message pump instead queues what arrived (queueKeyEvent, queueMouseEvent,
// queueWheelEvent) and then calls deliverQueued, which hands the events, in order, to the
// current step until one would hide a change this step already saw (a second press or a
// release of the same key or button); that one and the rest wait for the next step. So a tap
// shorter than a frame is held for one step and released in the next, and a click inside one
// frame is a press in one step and a release in a later one. When more than MAX_WAITING events
// wait, the step takes them all, so a slow frame never builds a growing backlog. Every key
// press, its character and every button change of the step are also kept in order in
// getEvents, for readers of text and clicks (the console, the GUI, the editor): nothing typed
// is lost, whatever the step's flags could hold.

#include <base/hashmap.h>
#include <base/vec.h>

#include <cstdint>
#include <memory>
#include <vector>

class IniFile;

namespace base {

class Joystick;
class Window;

// Engine key codes, the codes of isKeyDown, bindKey and the key tables. Codes 56, 92, 94-114
// and 127 come from no key.
namespace Key {
enum Code : int {
    A = 1,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z, // 1-26
    Digit0 = 27,
    Digit1,
    Digit2,
    Digit3,
    Digit4,
    Digit5,
    Digit6,
    Digit7,
    Digit8,
    Digit9,
    Numpad0 = 37,
    Numpad1,
    Numpad2,
    Numpad3,
    Numpad4,
    Numpad5,
    Numpad6,
    Numpad7,
    Numpad8,
    Numpad9,
    F1 = 47,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F11 = 57,
    F12 = 58,
    Escape = 59,
    Grave = 60,
    Minus = 61,
    Equals = 62,
    Backspace = 63,
    Tab = 64,
    LeftBracket = 65,
    RightBracket = 66,
    Enter = 67,
    Semicolon = 68,
    Apostrophe = 69,
    Hash = 70,
    Backslash = 71,
    Comma = 72,
    FullStop = 73,
    Slash = 74,
    Space = 75,
    Insert = 76,
    Delete = 77,
    Home = 78,
    End = 79,
    PageUp = 80,
    PageDown = 81,
    Left = 82,
    Right = 83,
    Up = 84,
    Down = 85,
    NumpadDivide = 86,
    NumpadMultiply = 87,
    NumpadSubtract = 88,
    NumpadAdd = 89,
    NumpadDecimal = 90,
    NumpadEnter = 91,
    Pause = 93,
    LeftShift = 115,
    RightShift = 116,
    LeftCtrl = 117,
    RightCtrl = 118,
    Alt = 119, // left Alt: the Alt modifier
    RightAlt = 120,
    LeftWindows = 121,
    RightWindows = 122,
    Menu = 123,
    ScrollLock = 124,
    NumLock = 125,
    CapsLock = 126,
};
} // namespace Key

// The pointer: y counts from the bottom of the window; buttons are bit n-1 for button n
// (1 left, 2 middle, 3 right).
struct Mouse {
    int x = 0, y = 0;
    int held = 0;
    int pressed = 0;
    int released = 0;
    float wheel = 0; // notches this frame, positive away from the user
    int dx = 0, dy = 0;
    int warpX = 0, warpY = 0;

    Point getPosition() const { return Point(x, y); }
};

// One key or mouse-button change as a step received it.
struct InputEvent {
    enum Type : uint8_t { KEY_DOWN, KEY_UP, BUTTON_DOWN, BUTTON_UP };
    Type type = KEY_DOWN;
    int code = 0;       // engine key code, or mouse button 1-3
    char character = 0; // a key press's character (as getLastChar), 0 for none
    int modifiers = 0;  // the modifier bits after the event
    int buttons = 0;    // the held mouse buttons after the event
    Point position;     // a button change's pointer position, y from the bottom

    bool isButton() const { return type == BUTTON_DOWN || type == BUTTON_UP; }
    // The held buttons just before a button change.
    int buttonsBefore() const {
        return isButton() ? buttons ^ static_cast<int>(1u << ((code - 1) & 31)) : buttons;
    }
};

class Input {
public:
    // Modifier bits.
    enum { Ctrl = 0x200, Shift = 0x400, Alt = 0x800, WindowsKey = 0x1000 };
    // Binding kinds.
    enum { KeyBinding = 0, MouseBinding = 1, JoystickBinding = 2 };
    // A binding word read back: its kind, the key code, mouse button bit index or joystick
    // button, and the joystick index of a joystick binding.
    struct Binding {
        int kind = KeyBinding;
        int code = 0;
        int joystick = 0;
    };
    // Binding words: byte 0 the code's low byte; byte 1 the kind in bits 0-1 and in bits 2-7
    // the joystick index, or a key code's second byte.
    static uint32_t packBinding(int kind, int code, int joystick = 0);
    static Binding unpackBinding(uint32_t word);

    // The cursor comes from the window; without one it stays at (0, window height).
    explicit Input(Window* window = nullptr);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Begin-step: clears the step's flags and events and reads the cursor and the joysticks.
    void update();
    // A key went down or up, by scan code (set 1, plus 128 for extended keys), this step.
    void keyEvent(int scanCode, bool down);
    void mouseEvent(int button, bool down);
    // Wheel notches of the current step.
    void wheelEvent(float notches) { m_mouse.wheel += notches; }

    // What the window's pump received, in order, for deliverQueued; a button change with the
    // pointer's position (y from the bottom).
    void queueKeyEvent(int scanCode, bool down);
    void queueMouseEvent(int button, bool down, Point position);
    void queueWheelEvent(float notches);
    // Hands queued events to this step (see the delivery rule above).
    void deliverQueued();
    static constexpr size_t MAX_WAITING = 32;
    size_t getWaitingCount() const { return m_queue.size(); }
    // The step's key presses and releases and button changes, in order.
    const std::vector<InputEvent>& getEvents() const { return m_events; }
    // Moves the cursor (y from the bottom) without the jump showing in the motion; returns the
    // cursor position afterwards in window coordinates.
    Point warpMouse(int x, int y);
    void reset();

    // The cursor with y from the bottom of the window.
    Point getCursorPosition() const;
    static void initKeyTables();
    // Engine key code of a scan code, 0 for none; a key code's character, 0 for none.
    static int getKeyCode(int scanCode);
    static char getKeyChar(int keyCode, bool shift);

    bool isKeyDown(int key) const { return validKey(key) && m_keyDown[key]; }
    bool wasKeyPressed(int key) const { return validKey(key) && (m_keyFlags[key] & 1); }
    bool wasKeyReleased(int key) const { return validKey(key) && (m_keyFlags[key] & 2); }
    int getModifiers() const { return m_modifiers; }
    int getLastKey() const { return m_lastKey; }
    char getLastChar() const { return m_lastChar; }
    Mouse& getMouse() { return m_mouse; }
    const Mouse& getMouse() const { return m_mouse; }

    // Named actions: a new name takes the lowest index no name holds.
    unsigned getAction(const char* name);
    unsigned setAction(const char* name, unsigned index);
    const char* getActionName(unsigned index) const;

    void bindKey(unsigned action, int key);
    void bindKeys(unsigned action, int key1, int key2);
    void bindKeys(unsigned action, int key1, int key2, int key3);
    void bindMouseButton(unsigned action, int button);
    void bindJoystickButton(unsigned action, int joystick, int button);
    void clearBindings(unsigned action);
    void clearAllBindings();
    // The binding words of an action, empty beyond the list.
    const std::vector<uint32_t>& getBindings(unsigned action) const;
    size_t getActionCount() const { return m_bindings.size(); }

    bool isDown(unsigned action) const;
    bool isPressed(unsigned action) const;
    bool isReleased(unsigned action) const;

    // The bindings of named actions as repeated entries "name = word" of section "input".
    void saveBindings(IniFile& file) const;
    void loadBindings(const IniFile& file);

    // Joystick i, or an empty joystick that never reports a button.
    Joystick* getJoystick(int index) const;
    void updateJoysticks();
    // Opens every joystick device prefix0, prefix1, ...; returns how many the list holds.
    int findJoysticks(const char* devicePrefix = "/dev/input/js");
    // Takes ownership.
    void addJoystick(Joystick* joystick);

private:
    static bool validKey(int key) { return key >= 0 && key < 128; }
    std::vector<uint32_t>& bindingsOf(unsigned action);
    void addBinding(unsigned action, uint32_t word);
    // Whether any binding of the action holds: test 0 held, 1 went down, 2 went up.
    bool testAction(unsigned action, int test) const;
    void applyKey(int scanCode, bool down);
    void applyButton(int button, bool down, Point position);

    // A queued event: a key by scan code, a button with its position, or wheel notches.
    struct Queued {
        enum Kind : uint8_t { KEY, BUTTON, WHEEL } kind;
        bool down;
        int code;
        Point position;
        float notches;
    };
    // Whether handing the event to this step would hide a change it already saw.
    bool conflicts(const Queued& e) const;

    Window* m_window;
    uint8_t m_keyDown[128];
    uint8_t m_keyFlags[128];
    int m_modifiers = 0;
    int m_lastKey = 0;
    char m_lastChar = 0;
    Mouse m_mouse;
    std::vector<std::unique_ptr<Joystick>> m_joysticks;
    HashMap<unsigned> m_actionNames{8};
    std::vector<std::vector<uint32_t>> m_bindings;
    std::vector<InputEvent> m_events;
    std::vector<Queued> m_queue;
};

} // namespace base
