/*
 * Checks keyboard, mouse and action input from raw event to query, with a fake window where a
 * cursor is needed. Key events enter as scan codes, become engine key codes and characters, and
 * are read back through key, action and event-list queries. Direct calls change the current step
 * at once, while queued events wait for deliverQueued, which may spread them over several steps. A
 * call to update starts the next step: it clears presses, releases and wheel motion but leaves
 * held buttons held. Bindings are 32-bit words that tie keys and buttons to numbered actions and
 * can be saved to an ini file.
 */
#include "support/capture.h"
#include "support/game_fakes.h"

#include <base/ini.h>
#include <base/input.h>
#include <base/x11window.h>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using base::Input;

// Follows each key through the whole chain. An ordinary X keycode is the scan code plus 8, so A
// goes from 38 to 30, while extended keys have 128 added to their scan code. Letters have engine
// codes 1 to 26 in alphabetical order. The characters are those of a UK keyboard, where Shift+2 is
// a double quote and Shift+3 is 163, the Latin-1 pound sign.
TEST(Input, KeysFromXKeyCodeToScanCodeToEngineCodeToCharacters) {
    struct Case {
        const char* key;
        unsigned xKeycode;
        int scan, code;
        int plain, shifted;
    };
    const Case cases[] = {
        {"A", 38, 30, 1, 'a', 'A'},
        {"W", 25, 17, 23, 'w', 'W'},
        {"R", 27, 19, 18, 'r', 'R'},
        {"Z", 52, 44, 26, 'z', 'Z'},
        {"0", 19, 11, 27, '0', ')'},
        {"2", 11, 3, 29, '2', '"'},
        {"3", 12, 4, 30, '3', 163},
        {"grave", 49, 41, 60, 96, 172},
        {"hash", 51, 43, 70, '#', '~'},
        {"backslash", 94, 86, 71, '\\', '|'},
        {"apostrophe", 48, 40, 69, '\'', '@'},
        {"Space", 65, 57, 75, ' ', ' '},
        {"Tab", 23, 15, 64, 9, 9},
        {"Enter", 36, 28, 67, 10, 10},
        {"keypad Enter", 104, 128 + 28, 91, 10, 10},
        {"keypad /", 106, 128 + 53, 86, '/', '/'},
        {"keypad *", 63, 55, 87, '*', '*'},
        {"keypad 7", 79, 71, 44, '7', '7'},
        {"keypad 0", 90, 82, 37, '0', '0'},
        {"keypad full stop", 91, 83, 90, 0, 0},
        {"Backspace", 22, 14, 63, 0, 0},
        {"Escape", 9, 1, 59, 0, 0},
        {"F1", 67, 59, 47, 0, 0},
        {"F10", 76, 68, 0, 0, 0},
        {"F12", 96, 88, 58, 0, 0},
        {"Up", 111, 128 + 72, 84, 0, 0},
        {"Left", 113, 128 + 75, 82, 0, 0},
        {"Home", 110, 128 + 71, 78, 0, 0},
        {"Delete", 119, 128 + 83, 77, 0, 0},
        {"Pause", 127, 69, 93, 0, 0},
        {"Num Lock", 77, 128 + 69, 125, 0, 0},
        {"left Ctrl", 37, 29, 117, 0, 0},
        {"right Ctrl", 105, 128 + 29, 118, 0, 0},
        {"left Alt", 64, 56, 119, 0, 0},
        {"right Alt", 108, 128 + 56, 120, 0, 0},
        {"left Windows", 133, 128 + 91, 121, 0, 0},
        {"Menu", 135, 128 + 93, 123, 0, 0},
        {"Caps Lock", 66, 58, 126, 0, 0},
        {"no scan code", 200, 0, 0, 0, 0},
    };
    Input input;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(base::X11Window::scanCode(c.xKeycode), c.scan);
        EXPECT_EQ(Input::getKeyCode(c.scan), c.code);
        // Code 0 means that the engine has no key for this scan code, as with F10 here, so there
        // is nothing to press.
        if (!c.code) continue;
        // Starts a new step, so that the presses of the row before are over.
        input.update();
        input.keyEvent(c.scan, true);
        EXPECT_TRUE(input.isKeyDown(c.code));
        EXPECT_EQ(input.getLastKey(), c.code);
        // Characters above 127, such as 163, are negative where char is signed, so they are
        // compared as unsigned.
        EXPECT_EQ(static_cast<unsigned char>(input.getLastChar()), c.plain);
        input.keyEvent(c.scan, false);
        // The key is pressed a second time with Shift held. Both are released afterwards, or the
        // next row's plain character would come out shifted.
        input.keyEvent(42, true); // left Shift
        input.keyEvent(c.scan, true);
        EXPECT_EQ(static_cast<unsigned char>(input.getLastChar()), c.shifted);
        input.keyEvent(c.scan, false);
        input.keyEvent(42, false);
    }
}

// Left and right Shift share a bit, and so do the Ctrl and the Windows keys. Right Alt, scan code
// 128 + 56, sets no bit, unlike left Alt, and neither does Caps Lock. None of these keys produces
// a character.
TEST(Input, ModifierBits) {
    struct Case {
        int scan, bit;
    };
    const Case cases[] = {{42, Input::Shift},
                          {54, Input::Shift},
                          {29, Input::Ctrl},
                          {128 + 29, Input::Ctrl},
                          {56, Input::Alt},
                          {128 + 56, 0},
                          {128 + 91, Input::WindowsKey},
                          {128 + 92, Input::WindowsKey},
                          {58, 0}};
    Input input;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scan);
        input.keyEvent(c.scan, true);
        EXPECT_EQ(input.getModifiers(), c.bit);
        EXPECT_EQ(input.getLastChar(), 0);
        input.keyEvent(c.scan, false);
        EXPECT_EQ(input.getModifiers(), 0);
    }
}

// Shift is a single flag, not a count of held keys. Releasing the right one clears it although the
// left is still down, so scan code 4 then types a plain 3.
TEST(Input, ReleasingEitherShiftEndsShift) {
    Input input;
    input.keyEvent(42, true);
    input.keyEvent(54, true);
    input.keyEvent(54, false);
    EXPECT_EQ(input.getModifiers(), 0);
    input.keyEvent(4, true);
    EXPECT_EQ(input.getLastChar(), '3');
    input.keyEvent(58, true); // Caps Lock does not change characters
    input.keyEvent(30, true);
    EXPECT_EQ(input.getLastChar(), 'a');
}

// A tap shorter than a step must not be lost. The key is no longer down, but the press and the
// release both stay visible until the next update.
TEST(Input, PressAndReleaseInOneFrame) {
    Input input;
    input.bindKey(0, 23);
    input.keyEvent(17, true);
    input.keyEvent(17, false);
    EXPECT_FALSE(input.isDown(0));
    EXPECT_TRUE(input.isPressed(0));
    EXPECT_TRUE(input.isReleased(0));
    EXPECT_TRUE(input.wasKeyPressed(23));
    input.update();
    EXPECT_FALSE(input.isPressed(0));
    EXPECT_FALSE(input.isReleased(0));
    EXPECT_EQ(input.getLastKey(), 0);
}

TEST(Input, AutoRepeatPressesAgain) {
    Input input;
    input.keyEvent(30, true);
    input.update();
    // A second down event without a release between them is how a held key repeats. It counts as a
    // new press and types its character again.
    input.keyEvent(30, true);
    EXPECT_TRUE(input.wasKeyPressed(1));
    EXPECT_EQ(input.getLastChar(), 'a');
}

// Events number the buttons from 1, while bindings and mask bits count from 0. Event button 3 is
// therefore binding index 2 and mask 1 << 2 = 4.
TEST(Input, MouseButtonsAndWheel) {
    Input input;
    input.bindMouseButton(1, 2); // right button
    input.mouseEvent(3, true);
    EXPECT_EQ(input.getMouse().held, 4);
    EXPECT_EQ(input.getMouse().pressed, 4);
    EXPECT_TRUE(input.isDown(1));
    EXPECT_TRUE(input.isPressed(1));
    input.wheelEvent(-1);
    // Wheel events add up within a step, here to -2, and update sets the sum back to zero.
    input.wheelEvent(-1);
    EXPECT_FLOAT_EQ(input.getMouse().wheel, -2);
    input.update();
    EXPECT_FLOAT_EQ(input.getMouse().wheel, 0);
    EXPECT_EQ(input.getMouse().pressed, 0);
    EXPECT_TRUE(input.isDown(1));
    input.mouseEvent(3, false);
    EXPECT_TRUE(input.isReleased(1));
    EXPECT_FALSE(input.isDown(1));
}

// The window counts y from the top, and Input turns it round as height minus cursor y. With a
// height of 1024, row 0 gives 1024 and row 1023 gives 1, so the result runs from 1 to 1024 and not
// from 0.
TEST(Input, MouseYCountsFromTheBottom) {
    struct Case {
        int cursorY, y;
    };
    const Case cases[] = {{0, 1024}, {1023, 1}, {512, 512}};
    FakeWindow window(1280, 1024);
    Input input(&window);
    for (const Case& c : cases) {
        window.cursor = Point(7, c.cursorY);
        input.update();
        EXPECT_EQ(input.getMouse().y, c.y);
        EXPECT_EQ(input.getMouse().x, 7);
    }
    // Without a cursor the position reads like one in the window's top left corner, (0, 1024) once
    // y is turned round. A warp then returns (0, 0) instead of its target.
    window.hasCursor = false;
    EXPECT_EQ(input.getCursorPosition(), Point(0, 1024));
    EXPECT_EQ(input.warpMouse(5, 5), Point(0, 0));
}

// Motion before and after the warp must add up, without the jump itself. The cursor moves 5 right
// and 3 up, is warped, then moves 2 more, so dx is 5 + 2 = 7 and dy is 3. The 535 columns from 105
// to 640 do not appear.
TEST(Input, WarpDoesNotShowInTheMotion) {
    FakeWindow window(1280, 1024);
    window.cursor = Point(100, 100);
    Input input(&window);
    input.update();
    window.cursor = Point(105, 97); // moved right and up
    EXPECT_EQ(input.warpMouse(640, 512), Point(640, 512));
    EXPECT_EQ(input.getMouse().getPosition(), Point(640, 512));
    window.cursor.x += 2;
    input.update();
    EXPECT_EQ(input.getMouse().dx, 7);
    EXPECT_EQ(input.getMouse().dy, 3);
    // With no movement since the last update the motion is zero, so the earlier steps are not
    // reported twice.
    input.update();
    EXPECT_EQ(input.getMouse().dx, 0);
}

// Fixing "a" at 1 leaves 0 free, so "b" takes 0 and "c" goes past "a" to 2. Looking up a known
// name returns its index and adds nothing, and an index without a name gives null.
TEST(Input, NewActionNamesTakeTheLowestFreeIndex) {
    Input input;
    EXPECT_EQ(input.setAction("a", 1), 1u);
    EXPECT_EQ(input.getAction("b"), 0u);
    EXPECT_EQ(input.getAction("c"), 2u);
    EXPECT_EQ(input.getAction("a"), 1u);
    EXPECT_STREQ(input.getActionName(2), "c");
    EXPECT_EQ(input.getActionName(3), nullptr);
}

// The name is moved to the new index in spite of the warning. The last word of the message matches
// the name that the target index had: 1 belonged to run, and 9 had no name, so that line ends in a
// space.
TEST(Input, SetActionWarnsAboutAnExistingName) {
    Input input;
    input.getAction("jump");
    input.getAction("run");
    test::captureOutput();
    input.setAction("jump", 1);
    input.setAction("run", 9);
    EXPECT_EQ(test::capturedOutput(), "Warning: setAction jump already exists as run\n"
                                      "Warning: setAction run already exists as \n");
    EXPECT_EQ(input.getAction("jump"), 1u);
    EXPECT_EQ(input.getAction("run"), 9u);
}

TEST(Input, BindingWords) {
    Input input;
    input.bindMouseButton(0, 0);
    input.bindJoystickButton(0, 1, 3);
    input.bindKey(0, 23);
    input.bindKey(0, 0x105); // a second byte: never held
    input.bindKeys(1, 1, 2, 3);
    // Bindings keep the order in which they were added. Joystick 1, button 3 is 1 << 10 | 2 << 8 |
    // 3 = 1539, and key 0x105 keeps its low byte 5 while its second byte moves up to bit 10,
    // giving 4 << 8.
    EXPECT_EQ(input.getBindings(0), (std::vector<uint32_t>{256, 1539, 23, 5 | 4 << 8}));
    EXPECT_EQ(input.getBindings(1).size(), 3u);

    input.keyEvent(46, true); // C, code 3
    input.keyEvent(32, true); // D, code 4 ...
    // One held key out of the three bound to action 1 is enough to hold the action.
    EXPECT_TRUE(input.isDown(1));
    input.keyEvent(18, true); // E, code 5: only bound with the second byte
    EXPECT_FALSE(input.isDown(0));
    input.clearBindings(1);
    EXPECT_FALSE(input.isDown(1));
    input.clearAllBindings();
    // Clearing drops the binding words but not the actions, so the count stays at 2.
    EXPECT_EQ(input.getActionCount(), 2u);
    EXPECT_TRUE(input.getBindings(0).empty());
}

// Binding action 7 grows the list to eight entries, and those between have no bindings. Queries
// and clears beyond the end, even with the largest unsigned index, must be harmless.
TEST(Input, ActionsBeyondTheListAreNeverDown) {
    Input input;
    input.bindKey(7, 1);
    EXPECT_EQ(input.getActionCount(), 8u);
    EXPECT_FALSE(input.isDown(3));
    EXPECT_FALSE(input.isPressed(8));
    EXPECT_FALSE(input.isReleased(static_cast<unsigned>(-1)));
    input.clearBindings(100);
    EXPECT_TRUE(input.getBindings(100).empty());
}

TEST(Input, BindingsFileRoundTripKeepsEveryBinding) {
    Input input;
    const unsigned forward = input.getAction("forward");
    const unsigned fire = input.getAction("fire");
    input.bindKeys(forward, 23, 84);
    input.bindMouseButton(fire, 0);
    input.bindJoystickButton(fire, 1, 3);
    input.bindKey(fire, 117);
    input.bindKey(5, 1); // no name: not saved
    IniFile saved;
    input.saveBindings(saved);
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a string literal.
    char path[] = "/tmp/bindingsXXXXXX";
    // Only the unique name is wanted. The descriptor is closed at once because the file is written
    // again by path.
    close(mkstemp(path));
    ASSERT_TRUE(saved.write(path));
    IniFile loaded;
    ASSERT_TRUE(loaded.load(path));
    unlink(path);

    Input other;
    // Here fire sits at 3 and not at its old index 1, so the load has to match actions by name.
    // New names still take the lowest free index, which puts forward at 0.
    other.setAction("fire", 3);
    other.loadBindings(loaded);
    EXPECT_EQ(other.getBindings(other.getAction("forward")), (std::vector<uint32_t>{23, 84}));
    EXPECT_EQ(other.getBindings(3), (std::vector<uint32_t>{256, 1539, 117}));
    // Indices 0 to 3 make four actions. The unnamed action 5 of the first Input has not come back.
    EXPECT_EQ(other.getActionCount(), 4u);
}

TEST(Input, MalformedBindingsNeverHold) {
    // Kind 3, a key code beyond the table, a mouse bit beyond the mask, text (key 0, which no key
    // gives), kind 3 again.
    const IniFile file = IniFile::parse("[input]\n"
                                        "odd = 4294967295\n"
                                        "odd = 200\n"
                                        "odd = 296\n"
                                        "odd = abc\n"
                                        "odd = 1023\n");
    Input input;
    input.loadBindings(file);
    // Loading a file without bindings neither removes nor adds any, as the count of five below
    // shows.
    input.loadBindings(IniFile());
    // All five lines are kept as words, even the unusable ones. The word 296 is 256 + 40, mouse
    // button 40, and 1023 is 3 << 8 | 255, which is kind 3.
    ASSERT_EQ(input.getBindings(0).size(), 5u);
    for (int scan = 0; scan < 256; ++scan) {
        // Scan codes without a key code are left out, because they would press key 0, the very key
        // that the text line is bound to.
        if (Input::getKeyCode(scan)) input.keyEvent(scan, true); // every key with a code held
    }
    input.mouseEvent(1, true);
    EXPECT_FALSE(input.isDown(0));
    EXPECT_FALSE(input.isPressed(0));
}

TEST(InputNames, KeyCodesAndBindingWords) {
    // No Input has been built in this test yet, so the tables behind the static getKeyCode are
    // filled by hand first.
    base::Input::initKeyTables();
    // Named codes against the scan codes the platform reports for them.
    const struct {
        int scan, code;
    } keys[] = {{1, base::Key::Escape},
                {19, base::Key::R},
                {41, base::Key::Grave},
                {88, base::Key::F12},
                {128 + 83, base::Key::Delete},
                {128 + 72, base::Key::Up},
                {17, base::Key::W},
                {57, base::Key::Space},
                {29, base::Key::LeftCtrl},
                {56, base::Key::Alt},
                {11, base::Key::Digit0},
                {73, base::Key::Numpad9}};
    for (const auto& k : keys) EXPECT_EQ(base::Input::getKeyCode(k.scan), k.code) << k.scan;
    // Key codes are part of the binding words written to ini files, so a changed value would give
    // saved bindings another meaning.
    EXPECT_EQ(base::Key::Escape, 59);
    EXPECT_EQ(base::Key::F12, 58);

    // A word holds the low byte of the code in bits 0 to 7 and the kind in bits 8 and 9. From bit
    // 10 up comes the joystick number or a key code's second byte. Joystick 63, button 7 is 63 <<
    // 10 | 2 << 8 | 7 = 0xFE07.
    const struct {
        int kind, code, joystick;
        uint32_t word;
    } words[] = {
        {Input::KeyBinding, base::Key::W, 0, 23},
        {Input::KeyBinding, 0x1FF, 0, 0x4FF}, // a key code's second byte sits above the kind
        {Input::MouseBinding, 0, 0, 256},
        {Input::MouseBinding, 2, 0, 258},
        {Input::JoystickBinding, 3, 1, 1539},
        {Input::JoystickBinding, 7, 63, 0xFE07},
    };
    Input input;
    for (const auto& w : words) {
        SCOPED_TRACE(w.word);
        EXPECT_EQ(Input::packBinding(w.kind, w.code, w.joystick), w.word);
        // Unpacking must give back exactly what was packed, including a key code that needs its
        // second byte.
        const Input::Binding b = Input::unpackBinding(w.word);
        EXPECT_EQ(b.kind, w.kind);
        EXPECT_EQ(b.code, w.code);
        EXPECT_EQ(b.joystick, w.joystick);
    }
    // The bind calls make the same words.
    input.bindKey(0, base::Key::W);
    input.bindMouseButton(0, 2);
    input.bindJoystickButton(0, 1, 3);
    EXPECT_EQ(input.getBindings(0), (std::vector<uint32_t>{23, 258, 1539}));
}

namespace {

// What a step saw: held and pressed/released keys (as characters), the typed text, and the
// buttons' changes with their places.
std::string stepTrace(const Input& input) {
    std::string held, pressed, released, text, buttons;
    // Only the letter codes 1 to 26 are listed, so a held Shift does not show here. It can be seen
    // only through the capital it makes in the text.
    for (int k = 1; k <= 26; ++k) {
        const char c = static_cast<char>('a' + k - 1);
        if (input.isKeyDown(k)) held += c;
        if (input.wasKeyPressed(k)) pressed += c;
        if (input.wasKeyReleased(k)) released += c;
    }
    for (const base::InputEvent& e : input.getEvents()) {
        // The text comes from the event list and not from getLastChar, which holds a single
        // character. Keys without one, such as Shift, are left out.
        if (e.type == base::InputEvent::KEY_DOWN && e.character) text += e.character;
        if (e.isButton())
            buttons += (e.type == base::InputEvent::BUTTON_DOWN ? "+" : "-") + std::to_string(e.code) + "@" +
                       std::to_string(e.position.x) + "," + std::to_string(e.position.y);
    }
    // The three masks are printed as held/pressed/released, so button 1 going down reads 1/1/0 and
    // going up reads 0/0/1.
    const base::Mouse& m = input.getMouse();
    return "held " + held + " pressed " + pressed + " released " + released + " text " + text + " buttons " +
           buttons + " mouse " + std::to_string(m.held) + "/" + std::to_string(m.pressed) + "/" +
           std::to_string(m.released);
}

// Scan codes of the letters used below.
constexpr int scanA = 30, scanB = 48, scanW = 17, scanShift = 42;

} // namespace

// Events are delivered in order until one touches a key or button that has already changed in this
// step. That event and everything behind it wait for the next step. A tap therefore takes two
// steps, while presses of different keys share one.
TEST(InputDelivery, EventsOfOneFrameSpreadOverStepsSoNoChangeIsHidden) {
    struct Event {
        char kind; // 'k' key, 'b' button, 'w' wheel
        int code;
        bool down;
    };
    struct Case {
        const char* name;
        std::vector<Event> frame; // queued by one pump
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"a tap inside one step is held for a step and released in the next",
         {{'k', scanW, true}, {'k', scanW, false}},
         {"held w pressed w released  text w buttons  mouse 0/0/0",
          "held  pressed  released w text  buttons  mouse 0/0/0"}},
        {"different keys share a step; their releases come in the next",
         {{'k', scanA, true}, {'k', scanB, true}, {'k', scanA, false}, {'k', scanB, false}},
         {"held ab pressed ab released  text ab buttons  mouse 0/0/0",
          "held  pressed  released ab text  buttons  mouse 0/0/0"}},
        {"the same letter twice is two presses in two steps",
         {{'k', scanA, true}, {'k', scanA, false}, {'k', scanA, true}, {'k', scanA, false}},
         {"held a pressed a released  text a buttons  mouse 0/0/0",
          "held  pressed  released a text  buttons  mouse 0/0/0",
          "held a pressed a released  text a buttons  mouse 0/0/0",
          "held  pressed  released a text  buttons  mouse 0/0/0"}},
        {"a held key's repeats come one a step",
         {{'k', scanA, true}, {'k', scanA, true}, {'k', scanA, true}},
         {"held a pressed a released  text a buttons  mouse 0/0/0",
          "held a pressed a released  text a buttons  mouse 0/0/0",
          "held a pressed a released  text a buttons  mouse 0/0/0"}},
        {"Shift pressed first makes the capital",
         {{'k', scanShift, true}, {'k', scanA, true}, {'k', scanA, false}, {'k', scanShift, false}},
         {"held a pressed a released  text A buttons  mouse 0/0/0",
          "held  pressed  released a text  buttons  mouse 0/0/0"}},
        {"a click inside one step is a press, then a release where it happened",
         {{'b', 1, true}, {'b', 1, false}},
         {"held  pressed  released  text  buttons +1@10,20 mouse 1/1/0",
          "held  pressed  released  text  buttons -1@10,20 mouse 0/0/1"}},
        {"a key waiting behind a click waits with it",
         {{'b', 1, true}, {'b', 1, false}, {'k', scanA, true}},
         {"held  pressed  released  text  buttons +1@10,20 mouse 1/1/0",
          "held a pressed a released  text a buttons -1@10,20 mouse 0/0/1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input input;
        input.update();
        for (const Event& e : c.frame) {
            if (e.kind == 'k') input.queueKeyEvent(e.code, e.down);
            // The position is queued with the event, so a release delivered a step later still
            // reports the place where it happened.
            if (e.kind == 'b') input.queueMouseEvent(e.code, e.down, Point(10, 20));
        }
        std::vector<std::string> seen;
        // Runs one step more than the case lists. That last step must find nothing waiting and no
        // events, or the sequence was longer than expected.
        for (size_t step = 0; step < c.steps.size() + 1; ++step) {
            // The first step was already begun by the update before the events were queued, so it
            // goes straight to delivery.
            if (step > 0) input.update();
            input.deliverQueued();
            if (step < c.steps.size()) seen.push_back(stepTrace(input));
        }
        EXPECT_EQ(seen, c.steps);
        EXPECT_EQ(input.getWaitingCount(), 0u);
        EXPECT_TRUE(input.getEvents().empty()) << "a step after the last saw " << stepTrace(input);
    }
}

TEST(InputDelivery, ThirtyCharactersInOneFrameArriveInOrderInOneStep) {
    // Typed faster than the steps run: past the waiting limit one step takes them all, and
    // its events keep every character.
    const std::string typed = "thequickbrownfoxjumpsoverthela";
    ASSERT_EQ(typed.size(), 30u);
    Input input;
    input.update();
    // Scan codes follow the keyboard's rows and not the alphabet, so this table is indexed by
    // letter: t is entry 19 and gives scan code 20.
    static const uint8_t letterScans[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                            49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    for (char c : typed) {
        input.queueKeyEvent(letterScans[c - 'a'], true);
        input.queueKeyEvent(letterScans[c - 'a'], false);
    }
    std::string text;
    int steps = 0;
    // Takes at least one step, then goes on until the queue is empty. The step count checked at
    // the end therefore covers the whole delivery.
    while (steps == 0 || input.getWaitingCount() > 0) {
        input.update();
        input.deliverQueued();
        ++steps;
        for (const base::InputEvent& e : input.getEvents())
            if (e.type == base::InputEvent::KEY_DOWN) text += e.character;
    }
    EXPECT_EQ(text, typed);
    EXPECT_EQ(steps, 1);
}

TEST(InputDelivery, TheBacklogNeverGrowsPastTheLimit) {
    // A held key repeating far faster than the steps: every press counts, none waits long.
    Input input;
    int presses = 0;
    // Each of the 20 frames queues 15 presses and runs 6 steps. At one repeat a step only 120 of
    // the 300 would be delivered, so keeping within MAX_WAITING means that some steps must take
    // several.
    for (int frame = 0; frame < 20; ++frame) {
        for (int i = 0; i < 15; ++i) input.queueKeyEvent(scanA, true);
        for (int step = 0; step < 6; ++step) {
            input.update();
            input.deliverQueued();
            EXPECT_LE(input.getWaitingCount(), Input::MAX_WAITING);
            // Presses are counted from the event list, because wasKeyPressed is a single flag and
            // would show several presses in one step as one.
            for (const base::InputEvent& e : input.getEvents())
                presses += e.type == base::InputEvent::KEY_DOWN;
        }
    }
    input.update();
    input.deliverQueued();
    for (const base::InputEvent& e : input.getEvents()) presses += e.type == base::InputEvent::KEY_DOWN;
    // Delivered and still waiting presses together must make all 300, so the limit shortens the
    // queue by delivering events and not by dropping them.
    EXPECT_EQ(presses + static_cast<int>(input.getWaitingCount()), 20 * 15);
}

TEST(InputDelivery, KeyEventsCalledDirectlyChangeTheStepAtOnce) {
    // The direct calls are the step's own: they never wait, and their events are listed.
    Input input;
    input.keyEvent(scanA, true);
    input.keyEvent(scanA, false);
    input.keyEvent(scanA, true);
    // The same key changes three times in one step, which the queue would have spread over
    // several. No deliverQueued call is needed for direct events.
    ASSERT_EQ(input.getEvents().size(), 3u);
    EXPECT_EQ(input.getEvents()[2].type, base::InputEvent::KEY_DOWN);
    EXPECT_EQ(input.getEvents()[2].character, 'a');
    EXPECT_TRUE(input.isKeyDown(1));
    // A reset also empties the event list, without waiting for the next update.
    input.reset();
    EXPECT_TRUE(input.getEvents().empty());
}
