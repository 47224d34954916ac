#pragma once

// Keyboard, mouse and joystick state under the engine's own key codes, and named actions bound
// to keys, mouse buttons and joystick buttons.

#include <base/hashmap.h>
#include <base/vec.h>

#include <cstdint>
#include <vector>

class IniFile;

namespace base {

class Joystick;
class Window;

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

class Input {
public:
    // Modifier bits.
    enum { Ctrl = 0x200, Shift = 0x400, Alt = 0x800, WindowsKey = 0x1000 };
    // Binding kinds.
    enum { KeyBinding = 0, MouseBinding = 1, JoystickBinding = 2 };

    // The cursor comes from the window; without one it stays at (0, window height).
    explicit Input(Window* window = nullptr);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Begin-frame: clears the frame's flags and reads the cursor and the joysticks.
    void update();
    // A key went down or up, by scan code (set 1, plus 128 for extended keys).
    void keyEvent(int scanCode, bool down);
    void mouseEvent(int button, bool down);
    // Wheel notches of the current frame.
    void wheelEvent(float notches) { m_mouse.wheel += notches; }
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
    void addJoystick(Joystick* joystick) { m_joysticks.push_back(joystick); }

private:
    static bool validKey(int key) { return key >= 0 && key < 128; }
    std::vector<uint32_t>& bindingsOf(unsigned action);
    void addBinding(unsigned action, uint32_t word);
    // Whether any binding of the action holds: test 0 held, 1 went down, 2 went up.
    bool testAction(unsigned action, int test) const;

    Window* m_window;
    uint8_t m_keyDown[128];
    uint8_t m_keyFlags[128];
    int m_modifiers = 0;
    int m_lastKey = 0;
    char m_lastChar = 0;
    Mouse m_mouse;
    std::vector<Joystick*> m_joysticks;
    HashMap<unsigned> m_actionNames{8};
    std::vector<std::vector<uint32_t>> m_bindings;
};

} // namespace base
