// The console on a game whose window is a stand-in: key presses go into the game's input by
// scan code, the console draws through the shared GL context into a frame buffer.

#include "console_support.h"
#include "support/gl_context.h"

#include "support/game_fakes.h"

#include <console/console.h>
#include <console/consolecomponent.h>
#include <gui/font.h>

#include <base/framebuffer.h>
#include <base/game.h>
#include <base/gamestate.h>
#include <base/input.h>
#include <base/statemanager.h>
#include <script/function.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

using base::Game;
using consoletest::lines;
using Strings = std::vector<std::string>;
namespace Key = base::Key;

namespace {

// Checks the console from key presses to printed lines and drawn pixels, on a fake window and
// clock. The fixture's step is the base: it starts a new input step, presses keys by scan code,
// updates the console and lets the keys go; type, open and run are built from it. It reaches the
// input through Game::getInput, so the game must exist first. Typing has no effect on a closed
// console, so tests call open before run. Output is read by filling the ring with marks and
// returning what follows the last one.
class ConsoleTest : public GLTest {
protected:
    static constexpr int W = 320, H = 480;

    void SetUp() override {
        GLTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before anything else uses the GL context.
        if (HasFatalFailure()) return;
        game = Game::create(&window, &clock, 60);
        consoletest::BlockFont loader;
        ASSERT_TRUE(loader.load(&font, 16));
        // 400 is the height of the open band and 32 the number of output lines kept, which mark
        // relies on.
        console = std::make_unique<Console>(&font, Point(W, 400), 32);
    }
    void TearDown() override {
        // The console goes before the game, and the font's textures go before the base TearDown.
        // Deleting a null game, as one test leaves it, does nothing.
        console.reset();
        delete game;
        glDisable(GL_CULL_FACE);
        for (const gui::Font::SizeEntry& e : font.getSizes()) glDeleteTextures(1, &e.texture);
        GLTest::TearDown();
    }

    // One step with the key (and Shift) going down in it.
    void step(int code = 0, bool shift = false) {
        // Shift goes down before the key, so that the character is looked up with it. Both come up
        // only after the update, which makes the same key a new press in the next step, as typing
        // "aa" needs.
        base::Input& input = *Game::getInput();
        input.update();
        if (shift) input.keyEvent(consoletest::scanOf(Key::LeftShift), true);
        if (code) input.keyEvent(consoletest::scanOf(code), true);
        console->update();
        if (code) input.keyEvent(consoletest::scanOf(code), false);
        if (shift) input.keyEvent(consoletest::scanOf(Key::LeftShift), false);
    }
    void type(const char* text) {
        for (const char* c = text; *c; ++c) {
            const auto [code, shift] = consoletest::keyFor(*c);
            // A character that no key types gives code 0, and step(0) would silently press
            // nothing. The assertion leaves only this function, not the test.
            ASSERT_NE(code, 0) << *c;
            step(code, shift);
        }
    }
    void open() {
        step(Key::Grave);
        while (console->getSlide() != 0) step();
        ASSERT_EQ(console->getOffset(), 400);
    }
    // Fills the ring with marks, so that what a line prints is what follows the last mark.
    void mark() {
        // As many marks as the ring holds, so that no earlier output is left.
        for (int i = 0; i < 32; ++i) console->addText("--\n");
    }
    Strings since() {
        Strings all = lines(console->getOutput());
        Strings out;
        // Walks back from the newest line to the nearest mark, putting each line in front so that
        // the result is oldest first. A printed "--" would cut it short, and 32 or more printed
        // lines push out the marks.
        for (size_t i = all.size(); i-- > 0 && all[i] != "--";) out.insert(out.begin(), all[i]);
        return out;
    }
    Strings run(const char* text) {
        mark();
        type(text);
        step(Key::Enter);
        // What a line prints gets into the ring only in an update, so one more step follows Enter.
        step();
        return since();
    }

    // The game gets the addresses of the window and the clock, so both must outlive it; TearDown
    // deletes the game before these members are destroyed.
    FakeWindow window{W, H};
    FakeClock clock;
    Game* game = nullptr;
    gui::Font font;
    std::unique_ptr<Console> console;
};

// The lines of a text.
Strings split(const std::string& text) {
    Strings out;
    size_t from = 0;
    for (size_t feed; (feed = text.find('\n', from)) != std::string::npos; from = feed + 1)
        out.push_back(text.substr(from, feed - from));
    if (from < text.size()) out.push_back(text.substr(from));
    return out;
}

} // namespace

TEST(LineRing, KeepsTheNewestLinesUpToItsCapacity) {
    Console::LineRing ring(3);
    EXPECT_EQ(ring.getCount(), 0u);
    // Index 0 is the newest line, and an index past the oldest gives an empty line, so get(3) on
    // three lines is empty too.
    EXPECT_STREQ(ring.get(0).c_str(), "");
    for (const char* line : {"a", "b", "c", "d"}) ring.add(std::string(line));
    EXPECT_EQ(ring.getCount(), 3u);
    EXPECT_EQ(lines(ring), (Strings{"b", "c", "d"}));
    EXPECT_STREQ(ring.get(0).c_str(), "d");
    EXPECT_STREQ(ring.get(3).c_str(), "");
}

TEST_F(ConsoleTest, StartsClosedWithItsBufferAnnounced) {
    EXPECT_FALSE(console->isVisible());
    EXPECT_TRUE(console->variables().isObject());
    EXPECT_EQ(console->getOutput().getCount(), 0u);
    step();
    EXPECT_EQ(lines(console->getOutput()), Strings{"Buffer initialised"});
}

TEST_F(ConsoleTest, TypedLinesRunAgainstTheVariables) {
    open();
    struct Case {
        const char* line;
        Strings printed;
    };
    // The printed name is the text left of the equals sign, without leading spaces but with the
    // trailing one. Hence the two spaces after "Set x" and the single one after "Set y".
    const Case cases[] = {
        {"x = 5", {"Set x  to 5"}},
        {"x", {"x = 5"}},
        {"  y=x+1", {"Set y to 6"}},
        {"1 + 2", {"1 + 2 = 3"}},
        {"z []= 1", {"Set z [] to 1"}},
        {"(1 + 2", {"Error: Missing ')' on line 0", "Invalid expression"}},
        {"help", {"Commands:", "  help - Show this help", "  ls - List data"}},
        {"help()", {"Commands:", "  help - Show this help", "  ls - List data"}},
    };
    // The cases share one console, so their order counts: y becomes 6 because the first line set x
    // to 5.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Strings out = run(c.line);
        if (std::string(c.line).rfind("help", 0) == 0) {
            // The table's order: the same two lines, in either order.
            ASSERT_EQ(out.size(), 3u);
            if (out[1] > out[2]) std::swap(out[1], out[2]);
        }
        EXPECT_EQ(out, c.printed);
    }
    EXPECT_EQ(console->variables()["x"].asInt(), 5);
    EXPECT_EQ(console->variables()["y"].asInt(), 6);
    EXPECT_EQ(run("ls"), split(console->variables().toString().c_str()));
    EXPECT_EQ(run("ls"), split("{\n  x = 5\n  y = 6\n  z = [...]\n}"));
}

TEST_F(ConsoleTest, CommandsTakeTheRestOfTheLineAsX) {
    open();
    Strings said;
    Delegate<void(const char*)> say;
    say.bind([&said](const char* text) { said.emplace_back(text ? text : "<null>"); });
    console->addFunction("say", "Say it", say);
    EXPECT_EQ(run("say   hello  world "), Strings{});
    // Without an argument the command gets an empty string and not null, which the delegate would
    // record as "<null>". Above, the spaces before the argument were dropped, while those inside
    // and after it stayed.
    EXPECT_EQ(run("say"), Strings{});
    console->call("say", "called");
    console->call("nothing", "x");
    EXPECT_EQ(said, (Strings{"hello  world ", "", "called"}));
    // A word that names no command is an expression.
    EXPECT_EQ(run("sayx"), Strings{"sayx = null"});
}

namespace {
// The counters belong to the test and not to the object, so a deletion can still be read once the
// object is gone.
struct CountedFunction : script::Function {
    int* deleted;
    int* calls;
    CountedFunction(int* d, int* c) : deleted(d), calls(c) {}
    ~CountedFunction() override { ++*deleted; }
    script::Value evaluate(script::Context&) override {
        ++*calls;
        return script::Value();
    }
};
} // namespace

TEST_F(ConsoleTest, ACommandReplacedOrLeftAtTheEndIsDeleted) {
    int deleted[2] = {}, calls[2] = {};
    // The console takes ownership of the function: it deletes a replaced one at once and the
    // remaining one when it is itself destroyed, so the test deletes neither.
    console->setCommand("c", "one", new CountedFunction(&deleted[0], &calls[0]));
    console->setCommand("c", "two", new CountedFunction(&deleted[1], &calls[1]));
    EXPECT_EQ(deleted[0], 1);
    open();
    const Strings help = run("help");
    EXPECT_NE(std::find(help.begin(), help.end(), "  c - two"), help.end());
    run("c");
    EXPECT_EQ(calls[0], 0);
    EXPECT_EQ(calls[1], 1);
    EXPECT_EQ(deleted[1], 0);
    console.reset();
    EXPECT_EQ(deleted[1], 1);
}

TEST_F(ConsoleTest, HistoryKeepsTwelveDifferentLinesAndIsBrowsedWithUpAndDown) {
    open();
    run("0");
    run("0");
    // A line equal to the newest one is not stored again.
    EXPECT_EQ(console->getHistory().getCount(), 1u);
    for (int i = 1; i <= 12; ++i) run(std::to_string(i).c_str());
    // Thirteen different lines went in and twelve are kept, so "0" was dropped.
    EXPECT_EQ(lines(console->getHistory()),
              (Strings{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}));

    struct Move {
        int key;
        const char* line;
        int cursor;
    };
    // Browsing puts the cursor at the end of the line, and Down past the newest entry gives an
    // empty line. Home moves only the cursor, so the next Down still leaves "12" for the empty
    // line.
    const Move moves[] = {
        {Key::Up, "12", 2}, {Key::Up, "11", 2}, {Key::Down, "12", 2}, {Key::Down, "", 0},
        {Key::Down, "", 0}, {Key::Up, "12", 2}, {Key::Home, "12", 0}, {Key::Down, "", 0},
    };
    for (const Move& m : moves) {
        step(m.key);
        EXPECT_EQ(console->getLine(), m.line);
        EXPECT_EQ(console->getCursor(), m.cursor);
    }
    for (int i = 0; i < 14; ++i) step(Key::Up);
    EXPECT_EQ(console->getLine(), "1"); // the oldest stays
    step(Key::Home);
    step(Key::Up);
    // Up at the oldest entry keeps the line but still moves the cursor to its end, here from 0 to
    // 1.
    EXPECT_EQ(console->getCursor(), 1);
    // Entering a browsed line keeps it once more as the newest.
    EXPECT_EQ(run(""), Strings{"1 = 1"});
    EXPECT_STREQ(console->getHistory().get(0).c_str(), "1");
    EXPECT_EQ(console->getLine(), "");
}

TEST_F(ConsoleTest, EditingKeysMoveTheCursorAndChangeTheLine) {
    open();
    type("abc");
    struct Edit {
        int key;
        const char* typed;
        const char* line;
        int cursor;
    };
    // One sequence, in which each row starts from the line and cursor the row before it left. Keys
    // with nothing to act on, such as Backspace at 0 or Delete at the end of "ac", change nothing.
    const Edit edits[] = {
        {Key::Left, nullptr, "abc", 2},
        {Key::Left, nullptr, "abc", 1},
        {0, "X", "aXbc", 2},
        {Key::Backspace, nullptr, "abc", 1},
        {Key::Delete, nullptr, "ac", 1},
        {Key::Home, nullptr, "ac", 0},
        {Key::Backspace, nullptr, "ac", 0},
        {Key::Left, nullptr, "ac", 0},
        {Key::End, nullptr, "ac", 2},
        {Key::Right, nullptr, "ac", 2},
        {Key::Delete, nullptr, "ac", 2},
        {0, "(1)", "ac(1)", 5},
        {Key::Tab, nullptr, "ac(1)", 5},
        {Key::Escape, nullptr, "ac(1)", 5},
    };
    for (const Edit& e : edits) {
        if (e.typed)
            type(e.typed);
        else
            step(e.key);
        SCOPED_TRACE(e.key);
        EXPECT_EQ(console->getLine(), e.line);
        EXPECT_EQ(console->getCursor(), e.cursor);
    }
}

TEST_F(ConsoleTest, TheLineHoldsAtMost255Characters) {
    open();
    type(std::string(260, 'a').c_str());
    EXPECT_EQ(console->getLine(), std::string(255, 'a'));
    EXPECT_EQ(console->getCursor(), 255);
    step(Key::Backspace);
    type("bc");
    // Backspace leaves 254 characters, so b fits and c is dropped.
    EXPECT_EQ(console->getLine(), std::string(254, 'a') + "b");
}

TEST_F(ConsoleTest, NoEditingWhileClosedOrClosing) {
    type("ab");
    EXPECT_EQ(console->getLine(), "");
    open();
    step(Key::Grave);
    // The slide turns negative in the very step of the key, so the line is shut to typing while
    // the band is still down.
    EXPECT_LT(console->getSlide(), 0);
    type("ab");
    EXPECT_EQ(console->getLine(), "");
    while (console->isVisible()) step();
    type("ab");
    EXPECT_EQ(console->getLine(), "");
}

TEST_F(ConsoleTest, TheBandSlides24PixelsAStepAndTheKeyReversesIt) {
    std::vector<int> offsets;
    step(Key::Grave);
    offsets.push_back(console->getOffset());
    while (console->getSlide() != 0) {
        step();
        offsets.push_back(console->getOffset());
    }
    // The step with the key sets the slide but leaves the band at 0. Then 16 moves of 24 reach
    // 384, and the 17th would give 408, so it is cut to 400 and ends the slide.
    std::vector<int> expected{0};
    for (int o = 24; o < 400; o += 24) expected.push_back(o);
    expected.push_back(400);
    EXPECT_EQ(offsets, expected);
    EXPECT_TRUE(console->isVisible());

    // Closing, reversed, opening again, reversed while opening: the key types nothing.
    struct Step {
        int key;
        int offset, slide;
    };
    // While the band moves, the key's step still moves it the old way and then turns it: 376
    // becomes 352 with slide 1. A slide ends only in a step that would pass the limit, so going
    // from 376 to exactly 400 leaves it at 1, and the next step sets it to 0.
    const Step steps[] = {{Key::Grave, 400, -1}, {0, 376, -1},          {Key::Grave, 352, 1},  {0, 376, 1},
                          {0, 400, 1},           {0, 400, 0},           {Key::Grave, 400, -1}, {0, 376, -1},
                          {Key::Grave, 352, 1},  {Key::Grave, 376, -1}, {0, 352, -1}};
    for (const Step& s : steps) {
        step(s.key);
        EXPECT_EQ(console->getOffset(), s.offset);
        EXPECT_EQ(console->getSlide(), s.slide);
    }
    EXPECT_EQ(console->getLine(), "");
    while (console->getSlide() != 0) step();
    EXPECT_EQ(console->getOffset(), 0);
    EXPECT_FALSE(console->isVisible());
}

TEST_F(ConsoleTest, CompletionCandidatesAndOrder) {
    script::Value& v = console->variables();
    struct Case {
        const char* line;
        const char* completed;
    };
    // Only "help" and "ls" and no variables: "list" and "ls" share only "l".
    const Case fresh[] = {{"", ""},  {"l", "l"}, {"li", "list"}, {"h", "help"}, {"x = he", "x = help"},
                          {"q", "q"}};
    for (const Case& c : fresh) {
        std::string line = c.line;
        // complete extends the string in place and returns how many characters it added, 2 for
        // "li" to "list".
        EXPECT_EQ(console->complete(line), static_cast<int>(strlen(c.completed) - strlen(c.line))) << c.line;
        EXPECT_EQ(line, c.completed);
    }
    v.set("player.speed", 1);
    v.set("player.spin", 2);
    v.set("player.health", 3);
    v.set("solo.only", 4);
    v.set("lamp", 5);
    const std::string longName(200, 'n');
    v[longName.c_str()] = 6;
    // Completion stops where the candidates part: speed and spin share "sp", so "player.sp" gains
    // nothing, while "player.spe" fits one name. solo has a single child, which "solo." takes
    // whole; lamp is a number and offers none.
    const Case cases[] = {
        {"p", "player"},
        {"player.sp", "player.sp"},
        {"player.spe", "player.speed"},
        {"player.h", "player.health"},
        {"player.", "player."},
        {"solo.", "solo.only"},
        {"x=solo.o", "x=solo.only"},
        {"nothing.a", "nothing.a"},
        {"lamp.", "lamp."},
        {"la", "lamp"},
        {"l", "l"},
        {"nn", longName.c_str()},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        console->complete(line);
        EXPECT_EQ(line, c.completed) << c.line;
    }
    // Never past 255 characters.
    std::string line = std::string(250, ' ') + "nn";
    // The line has 252 characters, which leaves room for 3 of the 198 that would complete the
    // name.
    EXPECT_EQ(console->complete(line), 3);
    EXPECT_EQ(line, std::string(250, ' ') + "nnnnn");
    EXPECT_EQ(console->complete(line), 0);

    // Tab moves the cursor by what was appended.
    open();
    type("l");
    step(Key::Tab);
    EXPECT_EQ(console->getLine(), "l");
    type("i");
    step(Key::Tab);
    EXPECT_EQ(console->getLine(), "list");
    EXPECT_EQ(console->getCursor(), 4);
    step(Key::Home);
    for (int i = 0; i < 4; ++i) step(Key::Delete);
    type("x = solo.");
    step(Key::Tab);
    EXPECT_EQ(console->getLine(), "x = solo.only");
    EXPECT_EQ(console->getCursor(), 13);
}

TEST_F(ConsoleTest, AddedTextBecomesLinesWithoutALeadingColourSequence) {
    struct Case {
        const char* text;
        Strings lines;
    };
    // A colour sequence is removed only at the start of a line, and only if its m comes before the
    // line feed. In the case with "more" the next m belongs to the following line, so the sequence
    // stays.
    const Case cases[] = {
        {"a\nb", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"\n", {""}},
        {"", {}},
        {"\x1b[31mred\n", {"red"}},
        {"\x1b[1mbold\x1b[0m\n", {"bold\x1b[0m"}},
        {"\x1b[31 no end\n", {"\x1b[31 no end"}},
        {"\x1b[31\nmore\n", {"\x1b[31", "more"}},
        {"\x1bm\n", {""}},
    };
    for (const Case& c : cases) {
        mark();
        console->addText(c.text);
        EXPECT_EQ(since(), c.lines) << c.text;
    }
    mark();
    // sizeof less one gives 8 and so counts the inner NUL, where strlen would stop at 2. Read
    // through c_str, the first line ends at the NUL, and the text after the line feed still
    // arrives.
    const char withNul[] = "ab\0cd\nef";
    console->addText(withNul, sizeof withNul - 1);
    EXPECT_EQ(since(), (Strings{"ab", "ef"}));
}

namespace {
using RGB = std::array<int, 3>;
} // namespace

TEST_F(ConsoleTest, DrawsTheBandThePromptTheCaretAndTheLinesNewestFirst) {
    base::FrameBuffer target(W, H, base::Texture::RGBA8, base::Texture::NONE);
    target.bind();
    glViewport(0, 0, W, H);
    auto frame = [&] {
        glClearColor(200 / 255.0f, 100 / 255.0f, 50 / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        console->draw();
    };
    auto at = [](int x, int y) {
        unsigned char p[4];
        readPixel(x, H - 1 - y, p);
        return RGB{p[0], p[1], p[2]};
    };
    // The band keeps 70 percent of the background: 200, 100, 50 become 140, 70, 35. Blending can
    // round, so band pixels are compared with a tolerance of one.
    const RGB back{200, 100, 50}, band{140, 70, 35}, white{255, 255, 255};
    auto near = [](const RGB& a, const RGB& b) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[i] - b[i]) > 1) return false;
        return true;
    };

    frame(); // closed: nothing
    EXPECT_EQ(at(100, 0), back);

    step(); // takes "Buffer initialised"
    // Lines of 25 down to 1 blocks, the shortest newest.
    for (int i = 25; i >= 1; --i) console->addText((std::string(static_cast<size_t>(i), 'a') + "\n").c_str());
    step(Key::Grave);
    step();
    frame(); // 24 pixels down: the edit line at y 4
    EXPECT_TRUE(near(at(300, 0), band));
    EXPECT_TRUE(near(at(300, 23), band));
    EXPECT_EQ(at(300, 24), back);
    // The test font draws a space as a solid block too, so the prompt "] " is 16 white pixels wide
    // and the caret follows at x 16.
    EXPECT_EQ(at(4, 4), white);
    EXPECT_EQ(at(4, 23), white);
    EXPECT_EQ(at(16, 10), white) << "the caret";
    EXPECT_TRUE(near(at(17, 10), band));
    // The newest line above the edit line, cut at the top.
    EXPECT_EQ(at(4, 3), white);
    EXPECT_TRUE(near(at(12, 3), band));

    while (console->getSlide() != 0) step();
    type("ab");
    frame();
    for (int y : {0, 200, 399}) EXPECT_TRUE(near(at(300, y), band)) << y;
    EXPECT_EQ(at(300, 400), back);
    EXPECT_EQ(at(0, 479), back);
    // The prompt "] " and the line "ab" at y 380, 20 pixels high.
    for (int x : {0, 15, 16, 31}) {
        EXPECT_EQ(at(x, 380), white) << x;
        EXPECT_EQ(at(x, 399), white) << x;
    }
    // The caret after "ab": x 32, from y 382 to 399.
    EXPECT_EQ(at(32, 382), white);
    EXPECT_EQ(at(32, 399), white);
    EXPECT_TRUE(near(at(32, 381), band));
    EXPECT_TRUE(near(at(33, 390), band));
    // Output line i from the newest at y 360 - 20 i, i + 1 blocks wide; 19 of them fit.
    for (int i = 0; i < 19; ++i) {
        const int y = 360 - 20 * i, right = 8 * (i + 1);
        SCOPED_TRACE(i);
        EXPECT_EQ(at(right - 1, y), white);
        EXPECT_EQ(at(right - 1, y + 19), white);
        EXPECT_TRUE(near(at(right, y + 10), band));
    }
    step(Key::Left);
    frame();
    EXPECT_TRUE(near(at(32, 390), band)) << "the caret moved into the line";
    base::FrameBuffer::getScreen().bind();
}

namespace {
// After the console in update order: what the flags said in each step.
struct FlagWatcher : base::GameStateComponent {
    std::vector<int> flags;
    FlagWatcher() : GameStateComponent(0, 0) {}
    void update() override { flags.push_back(getState()->getFlags()); }
    void draw() override {}
};
} // namespace

TEST_F(ConsoleTest, ComponentSetsFlags33InEachStepThatEndsWithTheBandDown) {
    script::Value root;
    root.setType(script::Value::Object);
    root["level"] = 1;
    auto* component = new base::ConsoleComponent(root, &font);
    EXPECT_EQ(component->getUpdateOrder(), -90);
    EXPECT_EQ(component->getDrawOrder(), 90);
    EXPECT_TRUE(component->isPersistent());
    EXPECT_EQ(component->getConsole().getOffset(), 0);
    auto* watcher = new FlagWatcher();
    base::GameState state;
    // The watcher is added first although it updates last, so what it sees depends on the update
    // order and not on the order of adding.
    state.addComponent(watcher);
    state.addComponent(component);
    game->setState(&state);
    base::StateManager& states = *game->getStateManager();
    auto stepState = [&](int code) {
        base::Input& input = *Game::getInput();
        input.update();
        if (code) input.keyEvent(consoletest::scanOf(code), true);
        states.update();
        if (code) input.keyEvent(consoletest::scanOf(code), false);
    };
    stepState(Key::Grave);
    while (component->getConsole().getSlide() != 0) stepState(0);
    stepState(Key::Grave);
    while (component->getConsole().isVisible()) stepState(0);
    stepState(0);
    // Opening starts at offset 0; 17 steps to 400, one at rest with the key, 17 closing.
    std::vector<int> expected{0};
    // The 17 opening steps, the key's step at 400, and the 16 closing steps that end above 0, the
    // last of them at 400 - 384 = 16.
    expected.insert(expected.end(), 17 + 1 + 16, 33);
    // The 17th closing step, which ends at 0, and the extra step after it.
    expected.insert(expected.end(), 2, 0);
    EXPECT_EQ(watcher->flags, expected);

    // The root is the console's variables, shared.
    EXPECT_EQ(component->variables()["level"].asInt(), 1);
    root["more"] = 2;
    EXPECT_EQ(component->variables()["more"].asInt(), 2);
    component->getConsole().executeLine("made = 3");
    EXPECT_EQ(root["made"].asInt(), 3);

    // The state lives on the stack, so the game is taken off it, with one more update of the
    // manager, before it goes out of scope.
    game->setState(nullptr);
    states.update();
}

TEST_F(ConsoleTest, ComponentWithARootThatIsNoObjectKeepsItsOwnVariables) {
    script::Value root;
    root = 7;
    base::ConsoleComponent component(root, &font);
    EXPECT_TRUE(component.variables().isObject());
    EXPECT_EQ(component.variables().size(), 0u);
    component.getConsole().executeLine("a = 1");
    EXPECT_EQ(root.asInt(), 7);
    // The text of the executed line waits for an update, and this console has had none, so its
    // ring is still empty.
    EXPECT_EQ(component.getConsole().getOutput().getCount(), 0u);
    EXPECT_EQ(component.getConsole().getOffset(), 0);
}

TEST_F(ConsoleTest, AGLCheckBetweenTwoUpdatesLeavesTheTextToTheConsole) {
    step();
    // Nothing updates the console between here and the last step, so the text has to wait through
    // both GL checks.
    printf("before the check\n");
    checkGLErrors();
    console->draw(); // its renderer checks too
    step();
    EXPECT_STREQ(console->getOutput().get(0).c_str(), "before the check");
}

TEST_F(ConsoleTest, ALongTextKeepsItsLastLinesInOrder) {
    struct Case {
        int lines;
        bool tail; // a last part without a line feed
    };
    for (const Case& c : {Case{31, false}, Case{32, false}, Case{33, false}, Case{31, true}, Case{32, true},
                          Case{40, true}, Case{100, false}}) {
        std::string text;
        // The list starts with more marks than the ring has lines, so its last 32 entries are what
        // the ring must hold for short texts too: 31 lines leave one mark in front, and 100 lines
        // leave n68 to n99.
        Strings all{"--"};
        for (int i = 0; i < 32; ++i) all.push_back("--");
        for (int i = 0; i < c.lines; ++i) {
            text += (i % 7 == 3 ? "\x1b[32mn" : "n") + std::to_string(i) + "\n";
            all.push_back("n" + std::to_string(i));
        }
        if (c.tail) {
            text += "tail";
            all.push_back("tail");
        }
        mark();
        console->addText(text.c_str());
        EXPECT_EQ(lines(console->getOutput()), Strings(all.end() - 32, all.end())) << c.lines << c.tail;
    }
}

TEST_F(ConsoleTest, WithoutAGameAnUpdateOnlyTakesTheOutput) {
    step(); // the announcement
    delete game;
    // TearDown deletes this pointer again, so it must be null.
    game = nullptr;
    printf("no game\n");
    console->update();
    console->update();
    EXPECT_STREQ(console->getOutput().get(0).c_str(), "no game");
    EXPECT_EQ(console->getOffset(), 0);
}

TEST_F(ConsoleTest, TheCaptureStaysWithTheConsoleThatRemains) {
    // The newer console takes the output, and keeps it when the older one goes.
    auto second = std::make_unique<Console>(&font, Point(W, 400), 32);
    step();
    printf("to the newer\n");
    second->update();
    EXPECT_STREQ(second->getOutput().get(0).c_str(), "to the newer");
    // The newer console has already taken the text, so this update must not bring it to the older
    // one.
    console->update();
    EXPECT_NE(console->getOutput().get(0), "to the newer");
    console.reset();
    printf("after the older went\n");
    second->update();
    EXPECT_STREQ(second->getOutput().get(0).c_str(), "after the older went");

    // And the other way round: the older one takes over when the newer goes.
    console = std::make_unique<Console>(&font, Point(W, 400), 32);
    second.reset();
    printf("back to the first\n");
    console->update();
    EXPECT_STREQ(console->getOutput().get(0).c_str(), "back to the first");
}
