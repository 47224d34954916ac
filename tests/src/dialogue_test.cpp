// Dialogue files read into node trees, and the conversation view on the game's GUI file with two
// stand-in objects.

#include "support/game_support.h"

#include <base/input.h>
#include <game/action.h>
#include <game/dialogue.h>
#include <game/object.h>
#include <gui/label.h>
#include <gui/root.h>
#include <script/context.h>
#include <script/function.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The tree as text, nodes numbered in breadth-first order of first visit, so that shared
// nodes and cycles show as repeated numbers: "#0 npc 'Hello' ?! > #1 #2; #1 me 'Bye'".
// "?" marks a condition and "!" an effect.
std::string shape(const script::Value& lines) {
    // A file with no lines yields a null value rather than an empty array, so the two can be told
    // apart in the expected text.
    if (lines.isNull()) return "null";
    // Nodes are told apart by the address of their record, not by content: two lines with the same
    // text get two numbers, while a shared line reached twice keeps its first number.
    std::map<const void*, int> numbers;
    std::vector<script::Value> order;
    // Gives a node its number, and on the first visit also appends it to order, so order serves
    // both as the numbering and as the queue of the walk.
    const auto number = [&](const script::Value& v) {
        const auto [it, added] = numbers.emplace(v.getRecord(), static_cast<int>(order.size()));
        if (added) order.push_back(v);
        return it->second;
    };
    std::string out;
    // The top-level lines are numbered before their children, so two openers are #0 and #1 even if
    // the first has children. A shared line that opens twice prints as "#0 #0".
    for (const auto& m : lines) out += (out.empty() ? "" : " ") + ("#" + std::to_string(number(*m.value)));
    // The size is read again on each pass because number() appends to order during the loop. A
    // cycle still ends the walk, since a node already numbered is not appended again.
    for (size_t i = 0; i < order.size(); ++i) {
        const script::Value& n = order[i];
        out += "; #" + std::to_string(i) + (n.get("speaker").asInt() == 1 ? " me" : " npc");
        if (n.has("text")) out += std::string(" '") + n.get("text").getString() + "'";
        if (n.get("condition").isFunction()) out += " ?";
        if (n.get("effect").isFunction()) out += " !";
        // n refers into order, and the loop over the children can grow order and move its
        // elements. So n is read for the last time here, and the loop works on children alone.
        const script::Value& children = n.get("children");
        if (children.size() > 0) out += " >";
        for (const auto& c : children) out += " #" + std::to_string(number(*c.value));
    }
    return out;
}

// Runs the reader on text in memory and returns what it printed, passing the tree out through
// result when the caller wants it. The name "test.txt" matters, as some messages quote it.
std::string read(const std::string& text, script::Value* result = nullptr) {
    return capture([&] {
        script::Value v = readDialogue(text.data(), text.size(), "test.txt");
        if (result) *result = v;
    });
}

// Each row pairs a small file with the tree and the exact messages it must give. After a fault
// that stops the reading, such as a space indent or an unknown speaker, the tree keeps the lines
// read before it. An unclosed bracket costs just that condition or effect: the reading goes on.
TEST(DialogueReader, Files) {
    const std::string longText(3000, 'a');
    // Some rows hold a rule worth knowing. In "deeper jump" a line three tabs deep under "npc: A"
    // becomes a plain child of A, next to the later line with one tab. In "text given twice" the
    // "[2]" of the warning is the line of the file, not the shared number, which is 1.
    const struct {
        const char* what;
        std::string text;
        // Null for the long line alone, whose text is compared directly below instead of being
        // spelled out here.
        const char* shape;
        const char* output;
    } cases[] = {
        {"lines, conditions and effects",
         "npc: Hello.\n\tme: Follow me. [][npc.ai = \"follow\"]\n\t\tnpc:1 Lead on.\n\tme: Bye. [me.health > "
         "1]\n",
         "#0; #0 npc 'Hello.' > #1 #2; #1 me 'Follow me.' ! > #3; #2 me 'Bye.' ?; #3 npc 'Lead on.'", ""},
        {"empty file", "", "null", ""},
        {"only blank lines", "\n\t\t\n\r\n\n", "null", ""},
        {"no final line feed", "npc: A\n\tme: B", "#0; #0 npc 'A' > #1; #1 me 'B'", ""},
        {"carriage returns and blank lines", "npc: A \r\n\r\n\t\t\n\tme: B\t\r\n",
         "#0; #0 npc 'A' > #1; #1 me 'B'", ""},
        {"deeper jump", "npc: A\n\t\t\tme: deep\n\tme: near\nnpc: B\n",
         "#0 #1; #0 npc 'A' > #2 #3; #1 npc 'B'; #2 me 'deep'; #3 me 'near'", ""},
        {"space indentation keeps the lines before", "npc: A\n\tme: B\n  me: C\n\tme: D\n",
         "#0; #0 npc 'A' > #1; #1 me 'B'", "Error: Dialogue must indented with tabs\n"},
        {"unknown speaker keeps the lines before", "npc: A\n\tbob: hello\n\tme: B\n", "#0; #0 npc 'A'",
         "Unknown speaker bob: h on line 2\n"},
        {"short unknown speaker", "npc: A\n\n\tme\n", "#0; #0 npc 'A'", "Unknown speaker me on line 3\n"},
        {"empty text", "npc:\n\tme:   \t\n", "#0; #0 npc > #1; #1 me", ""},
        {"breaks", "npc: one\\ntwo<br>three <br\n", "#0; #0 npc 'one\ntwo\nthree <br'", ""},
        {"shared line before and after its text", "npc: A\n\tme: x\n\t\tnpc:5\n\tme: y\n\t\tnpc: 5 Shared.\n",
         "#0; #0 npc 'A' > #1 #2; #1 me 'x' > #3; #2 me 'y' > #3; #3 npc 'Shared.'", ""},
        {"children of a shared line accumulate", "npc:2 A\n\tme: x\nnpc:2\n\tme: y\n",
         "#0 #0; #0 npc 'A' > #1 #2; #1 me 'x'; #2 me 'y'", ""},
        {"text given twice", "npc:1 A\nnpc:1 B\n", "#0 #0; #0 npc 'B'",
         "Warning: Changing text on shared line [2]\n"},
        {"a later line of a shared number adds its condition and effect",
         "npc:1 A\n\tme: x\nnpc:1 [me.x > 1][npc.y = 2]\n", "#0 #0; #0 npc 'A' ? ! > #1; #1 me 'x'", ""},
        {"number with a sign and a space, then a word", "npc: +12 steps\n", "#0; #0 npc 'steps'", ""},
        {"largest shared number", "npc:65535 last\n", "#0; #0 npc 'last'", ""},
        {"negative shared number", "npc: A\nnpc: -1 x\nnpc: B\n", "#0; #0 npc 'A'",
         "Error: Shared line number -1 out of range (0 to 65535) in test.txt on line 2\n"},
        {"shared number past the limit", "npc:65536 x\n", "null",
         "Error: Shared line number 65536 out of range (0 to 65535) in test.txt on line 1\n"},
        {"huge shared number", "npc: A\n\tme: 99999999999999999999999 x\n", "#0; #0 npc 'A'",
         "Error: Shared line number 99999999999999999999999 out of range (0 to 65535) in test.txt on line "
         "2\n"},
        {"minus zero is zero", "npc: -0 zero\nnpc:0\n", "#0 #0; #0 npc 'zero'", ""},
        {"one-character condition is ignored, empty condition before an effect",
         "npc: A [x]\nnpc: B [][npc.x = 1]\nnpc: C [] [ ]\n",
         "#0 #1 #2; #0 npc 'A'; #1 npc 'B' !; #2 npc 'C'", ""},
        {"unclosed condition", "npc: A [me.x > 1\n\tme: B\n", "#0; #0 npc 'A' > #1; #1 me 'B'",
         "Expected ']' on line 1\n"},
        {"unclosed effect", "npc: A [me.x > 1][npc.y = 2\n", "#0; #0 npc 'A' ?", "Expected ']' on line 1\n"},
        {"long line read whole", "npc: " + longText + "\n\tme: B\n", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script::Value lines;
        EXPECT_EQ(read(c.text, &lines), c.output);
        if (c.shape) {
            EXPECT_EQ(shape(lines), c.shape);
        } else {
            // The length of 3000 characters must come through uncut, and the line after it must
            // still be read as its child.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(std::string(lines.get(0).get("text").getString()), longText);
            EXPECT_EQ(lines.get(0).get("children").size(), 1u);
        }
    }
}

TEST(DialogueReader, CycleThroughSharedLines) {
    // Shared lines that lead back to themselves hold each other: free them when done.
    script::Value::trackRecords(true);
    {
        // The inner block drops this handle before the records are cleared, so that by then just
        // the cycle itself holds them: #0 leads to "Yes.", which leads back to #0.
        script::Value lines;
        EXPECT_EQ(read("npc:1 Again?\n\tme: Yes.\n\t\tnpc:1\n\tme: No.\n", &lines), "");
        EXPECT_EQ(shape(lines), "#0; #0 npc 'Again?' > #1 #2; #1 me 'Yes.' > #0; #2 me 'No.'");
    }
    // Counting references cannot free a cycle, so the records gathered since tracking was turned
    // on are cleared by hand before it is turned off again.
    script::Value::clearTrackedRecords();
    script::Value::trackRecords(false);
}

// Compiles one condition and one effect and calls them directly, without a view. Both take the
// same two arguments in the same order, me first and npc second, and an effect writes into the
// objects it is given.
TEST(DialogueReader, ConditionsAndEffectsSeeMeAndNpc) {
    script::Value lines;
    EXPECT_EQ(
        read("npc: A [me.health < 50 && npc.ai == \"talk\"][npc.ai = \"follow\"; me.health = 100]\n", &lines),
        "");
    script::Value me, npc;
    me["health"] = 30;
    npc["ai"] = "talk";
    script::Function* condition = lines.get(0).get("condition").getFunction();
    script::Function* effect = lines.get(0).get("effect").getFunction();
    ASSERT_TRUE(condition && effect);
    // With health 30 and ai "talk" both halves hold. Raising health to 60 breaks the first half
    // alone, which is enough to make the whole condition false.
    EXPECT_TRUE(condition->call(me, npc).toBool());
    me["health"] = 60;
    EXPECT_FALSE(condition->call(me, npc).toBool());
    effect->call(me, npc);
    EXPECT_STREQ(npc.get("ai").getString(), "follow");
    EXPECT_EQ(me.get("health").asInt(), 100);
}

// Both a missing file and a directory in place of a file must print the same error after the
// "Loading" line and leave a null value.
TEST(DialogueReader, Files_LoadAndFail) {
    script::Value v;
    EXPECT_EQ(capture([&] { v = loadDialogue(PROJECT_DIR "/data/dialogue/none.txt"); }),
              "Loading dialogue " PROJECT_DIR "/data/dialogue/none.txt\n"
              "Error: Failed to load dialogue " PROJECT_DIR "/data/dialogue/none.txt\n");
    EXPECT_TRUE(v.isNull());
    EXPECT_EQ(capture([&] { v = loadDialogue(PROJECT_DIR "/data/dialogue"); }),
              "Loading dialogue " PROJECT_DIR "/data/dialogue\n"
              "Error: Failed to load dialogue " PROJECT_DIR "/data/dialogue\n");
    EXPECT_TRUE(v.isNull());
}

// Walks the tree of each dialogue breadth first, running the effects on the way. The walk collects
// two facts: whether some effect sets ai to "follow", and whether some record was reached more
// than once.
TEST(DialogueReader, DataDialogues) {
    // Each has a greeting, a branch that makes the other party follow, a condition on health
    // and a shared line reached from two branches.
    for (const char* name : {"villager.txt", "guard.txt", "hermit.txt"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(PROJECT_DIR "/data/dialogue/") + name;
        script::Value lines;
        const std::string out = capture([&] { lines = loadDialogue(path.c_str()); });
        EXPECT_EQ(out, "Loading dialogue " + path + "\n");
        ASSERT_TRUE(lines.isArray());
        EXPECT_GE(lines.size(), 2u);
        std::set<const void*> seen, twice;
        std::vector<script::Value> queue;
        for (const auto& m : lines) queue.push_back(*m.value);
        bool follows = false;
        for (size_t i = 0; i < queue.size(); ++i) {
            // A copy, not a reference: the push_back further down may move the elements of queue
            // while n is still in use.
            const script::Value n = queue[i];
            // A second visit marks the record as shared and goes no further. Without the continue,
            // a dialogue that leads back to itself would be walked without end.
            if (!seen.insert(n.getRecord()).second) {
                twice.insert(n.getRecord());
                continue;
            }
            if (script::Function* f = n.get("effect").getFunction()) {
                // Fresh objects for each effect, so that "follow" found in npc can come from this
                // effect alone and not from one run before it.
                script::Value me, npc;
                me.setObject();
                npc.setObject();
                f->call(me, npc);
                follows = follows ||
                          (npc.get("ai").isString() && std::string(npc.get("ai").getString()) == "follow");
            }
            for (const auto& c : n.get("children")) queue.push_back(*c.value);
        }
        EXPECT_TRUE(follows);
        // A record met twice means that two branches, or two places in the lists, lead to the same
        // line.
        EXPECT_FALSE(twice.empty());
    }
}

// An object that remembers its talk targets.
struct FakeObject : Object {
    // One entry for each call in order, with null standing for being let go, so a test can check
    // how often the view called as well as with whom.
    std::vector<Object*> targets;
    // The name comes first here and second in Object, because most fakes have a name and no
    // definition.
    explicit FakeObject(const char* name, const script::Value& definition = script::Value())
        : Object(definition, name) {}
    // Records the partner without calling Object's own version, so the tests see the view's calls
    // and nothing that follows from them.
    void setTalkTarget(Object* partner) override { targets.push_back(partner); }
};

// A view that counts its "blip" sounds instead of playing them. No sound name is passed on to
// DialogueView, so the tests run silent.
struct CountingView : DialogueView {
    int blips = 0;
    using DialogueView::DialogueView;
    void playSound(const char* name) override {
        if (std::string(name) == "blip") ++blips;
    }
};

// Scan codes of the keys bound to the actions here.
constexpr int scanW = 0x11, scanS = 0x1f, scanE = 0x12, scanSpace = 0x39;

// The fixture behind the view tests: the game's GUI file, an input with four bound keys, two fake
// partners and a view on the "dialogue" panel. Tests start a conversation with start(), move time
// on with step() or typeOut(), and read the result back with caption() and rows().
class DialogueViewGL : public GLTest {
protected:
    std::unique_ptr<gui::Root> root;
    base::Input input;
    std::unique_ptr<FakeObject> player = std::make_unique<FakeObject>("player");
    std::unique_ptr<FakeObject> npc = std::make_unique<FakeObject>("npc");
    std::unique_ptr<CountingView> view;
    // Points into the tree that root owns, so it must not be used after root is reset.
    gui::Widget* panel = nullptr;

    void SetUp() override {
        GLTest::SetUp();
        root = std::make_unique<gui::Root>(1280, 1024);
        const std::string out = capture([&] { root->load(PROJECT_DIR "/data/gui.xml"); });
        // The panel alone would not show a half-loaded GUI file, so an "Error" anywhere in the
        // loading output fails the test and is printed with it.
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        panel = root->getWidget<gui::Widget>("dialogue");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use panel
        // and view without checking them.
        ASSERT_NE(panel, nullptr);
        input.bindKey(Action::Up, base::Key::W);
        input.bindKey(Action::Down, base::Key::S);
        input.bindKey(Action::Use, base::Key::E);
        // Attack confirms as Use does: the tests press Space in one place and E in others for the
        // same purpose.
        input.bindKey(Action::Attack, base::Key::Space);
        // The empty output shows that the view found its widgets, as a view that lacks one prints
        // an error and turns itself off.
        EXPECT_EQ(capture([&] { view = std::make_unique<CountingView>(panel, &input); }), "");
        player->getData()["health"] = 100;
        npc->getData()["ai"] = "talk";
        // The opener is drawn at random among those that hold; a fixed seed gives a draw from
        // rand() the same sequence in each run.
        srand(1);
    }
    // Reverse order of building: the view points to a panel inside root, and root goes before the
    // base class takes down what SetUp first put up.
    void TearDown() override {
        view.reset();
        root.reset();
        GLTest::TearDown();
    }

    // For texts that are meant to be faultless: a message from the reader fails the test here,
    // before it can confuse a check on the view.
    static script::Value parse(const char* text) {
        script::Value v;
        EXPECT_EQ(capture([&] { v = readDialogue(text, strlen(text), "test.txt"); }), "");
        return v;
    }
    // One step: the key (scan code, 0 for none) goes down and up within it.
    bool step(float dt, int scan = 0) {
        // The input is moved on before the key goes down, so the press belongs to the step the
        // view is about to handle. The release after update() lets the same key count as a new
        // press in the next step, which is how pressing S twice moves two rows.
        input.update();
        if (scan) input.keyEvent(scan, true);
        const bool on = view->update(dt);
        if (scan) input.keyEvent(scan, false);
        return on;
    }
    // Steps of 0.05 s until the line has been typed and its end handled.
    void typeOut() {
        // getShown() equal to getLength() means typed but not yet finished; it passes the length
        // once the end has been handled, so the loop runs on while the two are equal. The limit of
        // 2000 steps, 100 s of game time, stops a test that would otherwise hang.
        for (int i = 0; i < 2000 && view->getShown() <= view->getLength(); ++i) step(0.05f);
    }
    std::string caption() const {
        const char* c = panel->getWidget<gui::Label>("text")->getCaption();
        return c ? c : "";
    }
    // Children 0 and 1 of the panel are the speaker and the text, so answer i is child i + 2.
    gui::Label* row(unsigned i) const { return panel->getWidget<gui::Label>(i + 2); }
    // Captions of the visible rows, with a "*" before a selected one.
    std::string rows() const {
        // Gives for instance "Follow me.|*Wait.|Bye." with the second row selected. A row without
        // a caption adds an empty part, so a last answer without text shows as a trailing "|".
        std::string out;
        for (unsigned i = 2; i < panel->getChildCount(); ++i) {
            auto* r = panel->getWidget<gui::Label>(i);
            // Hidden rows are left over from a longer list of answers and are skipped, as is a
            // child that is no Label.
            if (!r || !r->isVisible()) continue;
            if (!out.empty()) out += "|";
            if (r->isSelected()) out += "*";
            out += r->getCaption() ? r->getCaption() : "";
        }
        return out;
    }
};

// The pace is one character for 0.05 s, checked at several step lengths. A step adds at most about
// one character and does not catch up: five steps of 0.2 s last a second and yet show about 4
// characters, not 20.
TEST_F(DialogueViewGL, TypesTwentyCharactersASecond) {
    const script::Value lines = parse("npc: This line is long enough to take more than a second to type.\n");
    const struct {
        float dt;
        int steps;
        int shown; // characters on screen after the steps
    } table[] = {{1.0f / 60, 60, 20}, {0.05f, 20, 19}, {0.2f, 5, 4}, {0.01f, 101, 20}};
    for (const auto& r : table) {
        SCOPED_TRACE(r.dt);
        // Starts again while the previous row's conversation is still open, which must begin the
        // line from its first character.
        ASSERT_TRUE(view->start(lines, player.get(), npc.get()));
        EXPECT_TRUE(panel->isVisible());
        for (int i = 0; i < r.steps; ++i) EXPECT_TRUE(step(r.dt));
        // One character either way is allowed, since sums of steps such as 1/60 s do not land
        // exactly on multiples of 0.05 s.
        EXPECT_NEAR(static_cast<int>(caption().size()), r.shown, 1);
        EXPECT_EQ(caption(), std::string(lines.get(0).get("text").getString()).substr(0, caption().size()));
    }
}

// A confirm while the line is being typed completes it, and the step after that shows the whole
// text together with the answers. The press itself must not choose an answer.
TEST_F(DialogueViewGL, ConfirmSkipsTheTypingThenOffersTheAnswers) {
    const script::Value lines = parse("npc: A long greeting for the skip.\n\tme: Hi.\n\tme: Bye.\n");
    ASSERT_TRUE(view->start(lines, player.get(), npc.get()));
    step(0.05f);
    step(0.05f);
    // The first step of 0.05 s shows nothing yet and the second shows the first character, so the
    // line is still far from its end when E is pressed.
    EXPECT_EQ(caption(), "A");
    step(0.05f, scanE);
    EXPECT_EQ(view->blips, 1);
    EXPECT_EQ(rows(), "");
    step(0.01f);
    EXPECT_EQ(caption(), "A long greeting for the skip.");
    EXPECT_EQ(rows(), "Hi.|Bye.");
    // No answer is selected at first, so a confirm pressed too early has no row to act on.
    EXPECT_EQ(view->getSelected(), -1);
    // The effect of the line ran at its end: the partners were linked both ways.
    EXPECT_EQ(player->targets, std::vector<Object*>{npc.get()});
    EXPECT_EQ(npc->targets, std::vector<Object*>{player.get()});
}

// Covers the one step between the last character and the handling of the end. No answers are on
// offer yet at that point, and a confirm on a finished line without answers ends the conversation,
// so this press must not be taken for that one.
TEST_F(DialogueViewGL, ConfirmJustBeforeTheLineEndsKeepsTheConversation) {
    const script::Value lines = parse("npc: Abc\n\tme: Yes.\n");
    ASSERT_TRUE(view->start(lines, player.get(), npc.get()));
    // Three steps bring getShown() to 3, the length of "Abc".
    for (int i = 0; i < 3; ++i) step(0.05f);
    ASSERT_EQ(view->getShown(), view->getLength()); // typed, its end not yet handled
    step(0.01f, scanSpace);
    EXPECT_TRUE(view->isActive());
    step(0.01f);
    EXPECT_EQ(caption(), "Abc");
    EXPECT_EQ(rows(), "Yes.");
}

// Plays a whole conversation through the keys: move among the answers, confirm one, read the reply
// and close. The effect of the chosen answer, the links between the partners and the sounds are
// checked on the way.
TEST_F(DialogueViewGL, SelectAndConfirmThroughTheActions) {
    const script::Value lines = parse("npc: Hello.\n"
                                      "\tme: Follow me. [][npc.ai = \"follow\"]\n"
                                      "\t\tnpc: Lead on.\n"
                                      "\tme: Wait.\n"
                                      "\tme: Bye.\n");
    ASSERT_TRUE(view->start(lines, player.get(), npc.get()));
    typeOut();
    ASSERT_EQ(rows(), "Follow me.|Wait.|Bye.");
    // Row changes blip; the ends of the list hold.
    const struct {
        int scan;
        const char* rows;
        // The running total since the start, not the blips of this move: it stays at 1 and at 3
        // where the selection is already at an end of the list. The first W selects the top row
        // from no selection and counts as a change.
        int blips;
    } moves[] = {{scanW, "*Follow me.|Wait.|Bye.", 1}, {scanW, "*Follow me.|Wait.|Bye.", 1},
                 {scanS, "Follow me.|*Wait.|Bye.", 2}, {scanS, "Follow me.|Wait.|*Bye.", 3},
                 {scanS, "Follow me.|Wait.|*Bye.", 3}, {scanW, "Follow me.|*Wait.|Bye.", 4},
                 {scanW, "*Follow me.|Wait.|Bye.", 5}};
    for (const auto& m : moves) {
        step(0.01f, m.scan);
        EXPECT_EQ(rows(), m.rows);
        EXPECT_EQ(view->blips, m.blips);
    }
    // Emptied so that the lists below show the calls made by the confirm alone, which links the
    // partners once more.
    player->targets.clear();
    npc->targets.clear();
    // One confirm does everything in a single step: it blips, runs the answer's effect, and goes
    // past the answer itself to its child, so the current line is already "Lead on." and the old
    // rows are gone.
    step(0.01f, scanE);
    EXPECT_EQ(view->blips, 6);
    EXPECT_STREQ(npc->getData().get("ai").getString(), "follow");
    EXPECT_EQ(player->targets, std::vector<Object*>{npc.get()});
    EXPECT_EQ(npc->targets, std::vector<Object*>{player.get()});
    EXPECT_STREQ(view->getCurrent().get("text").getString(), "Lead on.");
    EXPECT_EQ(rows(), "");
    typeOut();
    EXPECT_EQ(caption(), "Lead on.");
    // Nothing more to say: the conversation ends and both partners let go.
    step(0.01f, scanE);
    EXPECT_FALSE(view->isActive());
    EXPECT_FALSE(panel->isVisible());
    // Just the last entry is checked, since the end of "Lead on." may have linked the partners
    // again before they were let go.
    EXPECT_EQ(player->targets.back(), nullptr);
    EXPECT_EQ(npc->targets.back(), nullptr);
    EXPECT_FALSE(step(0.01f));
}

TEST_F(DialogueViewGL, KeysTheConsoleOrATextFieldHoldsChooseNothing) {
    // "sse" typed into the console while the guard talks: the line types on, no answer moves
    // or is confirmed; once the keys are the game's again they answer.
    const script::Value lines = parse("npc: Hello.\n\tme: Why?\n\t\tnpc: Because.\n\tme: Who closed it?\n"
                                      "\t\tnpc: The mayor.\n");
    ASSERT_TRUE(view->start(lines, player.get(), npc.get()));
    // The second argument of update() is false while the keys belong to something else. E is
    // pressed in both steps, yet the caption must stand at "H", the normal pace of two steps; a
    // confirm would have completed the line.
    for (int i = 0; i < 2; ++i) {
        input.update();
        input.keyEvent(scanE, true);
        EXPECT_TRUE(view->update(0.05f, false)) << "the conversation left the screen";
        input.keyEvent(scanE, false);
    }
    EXPECT_EQ(caption(), "H") << "the line did not type on, or a confirm showed it whole";
    typeOut();
    ASSERT_EQ(rows(), "Why?|Who closed it?");
    const int blips = view->blips;
    // The same keys that choose an answer further down, now with the answers on screen: the rows,
    // the count of blips and the current line must stay as they were.
    for (int scan : {scanS, scanS, scanE, scanSpace}) {
        input.update();
        input.keyEvent(scan, true);
        EXPECT_TRUE(view->update(0.01f, false));
        input.keyEvent(scan, false);
    }
    EXPECT_EQ(rows(), "Why?|Who closed it?");
    EXPECT_EQ(view->blips, blips);
    EXPECT_STREQ(view->getCurrent().get("text").getString(), "Hello.");
    // From no selection, the first S takes row 0 and the second row 1, "Who closed it?", and E
    // confirms it. Had the ignored presses been kept, the selection would not start from nothing
    // here.
    for (int scan : {scanS, scanS, scanE}) step(0.01f, scan);
    EXPECT_STREQ(view->getCurrent().get("text").getString(), "The mayor.");
}

TEST_F(DialogueViewGL, RowsAreClonedForMoreAnswersAndHiddenWhenNotNeeded) {
    const unsigned defined = panel->getChildCount();
    ASSERT_EQ(defined, 6u); // speaker, text and four rows
    const script::Value many =
        parse("npc: Choose.\n\tme: a\n\tme: b\n\tme: c\n\tme: d\n\tme: e\n\tme: f\n\tme:\n");
    // Seven answers against four rows in the file: three more are made, which takes the panel from
    // 6 children to 9. The last answer has no text but still gets a row.
    ASSERT_TRUE(view->start(many, player.get(), npc.get()));
    typeOut();
    EXPECT_EQ(rows(), "a|b|c|d|e|f|");
    EXPECT_EQ(panel->getChildCount(), 9u);
    for (unsigned i = defined; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(panel->getChild(i)->getSkin(), row(0)->getSkin());
        // The copies carry no name, so a search for "answer" keeps finding the row from the file,
        // as the next check shows.
        EXPECT_EQ(panel->getChild(i)->getName(), nullptr);
    }
    EXPECT_EQ(root->getWidget<gui::Widget>("answer"), row(0));
    // Seven presses go from no selection to the last row, index 6, so the copied rows can be
    // selected like the others.
    for (int i = 0; i < 7; ++i) step(0.01f, scanS);
    EXPECT_EQ(rows(), "a|b|c|d|e|f|*");

    ASSERT_TRUE(view->start(parse("npc: Again.\n\tme: only\n"), player.get(), npc.get()));
    // The rows of the earlier conversation must be hidden as soon as a new one starts, not when
    // its own answers appear.
    EXPECT_EQ(rows(), "");
    typeOut();
    EXPECT_EQ(rows(), "only");
    // Spare rows are kept and hidden rather than removed: the count stays at 9 with one answer
    // shown.
    EXPECT_EQ(panel->getChildCount(), 9u);
}

TEST_F(DialogueViewGL, ConditionsChooseLinesAndAnswers) {
    const script::Value lines = parse("npc: Hurt? [me.health < 50]\n"
                                      "\tme: Help me. [me.health < 20]\n"
                                      "\tme: I am fine.\n"
                                      "npc: Hello. [me.health >= 50]\n");
    ASSERT_TRUE(view->start(lines, player.get(), npc.get()));
    // Health is 100 from SetUp, so of the two openers just the second holds.
    EXPECT_STREQ(view->getCurrent().get("text").getString(), "Hello.");
    player->getData()["health"] = 30;
    ASSERT_TRUE(view->start(lines, player.get(), npc.get()));
    EXPECT_STREQ(view->getCurrent().get("text").getString(), "Hurt?");
    typeOut();
    EXPECT_EQ(rows(), "I am fine.");
    // The options are indices into the children of the line, not row numbers: "Help me." is left
    // out, so row 0 stands for child 1. A caller that maps a row to its answer has to go through
    // this list.
    EXPECT_EQ(view->getOptions(), std::vector<unsigned>{1});
    player->getData()["health"] = 10;
    // The conditions are tested again on each call with the data as it is now: at health 10 both
    // answers hold, while at 30 one did.
    EXPECT_EQ(view->showOptions(view->getCurrent().get("children")), 2);
    EXPECT_EQ(rows(), "Help me.|I am fine.");

    // Nothing qualifies: no conversation.
    player->targets.clear();
    EXPECT_FALSE(view->start(parse("npc: x [me.health > 1000]\n\tme: y\n"), player.get(), npc.get()));
    EXPECT_FALSE(view->isActive());
    EXPECT_FALSE(panel->isVisible());
    // The conversation from above was still open. The start that fails closes it, which reaches
    // the player as a single null target.
    EXPECT_EQ(player->targets, std::vector<Object*>{nullptr});
}

TEST_F(DialogueViewGL, RandomOpenerAmongThoseThatHold) {
    // Three of the five lines may open: "never" belongs to me and not to the other party, and "no"
    // has a condition that is false.
    const script::Value lines =
        parse("npc: one\nnpc: two\nme: never\nnpc: three [npc.ai == \"talk\"]\nnpc: no [1 == 2]\n");
    std::set<std::string> seen;
    // If the three are equally likely, the chance that 60 draws miss a given one is (2/3)^60,
    // about 3 in 10^11.
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(view->start(lines, player.get(), npc.get()));
        seen.insert(view->getCurrent().get("text").getString());
    }
    EXPECT_EQ(seen, (std::set<std::string>{"one", "two", "three"}));
}

TEST_F(DialogueViewGL, JumpsTagsAndContinuations) {
    // A line whose only child is a text-less line of the other party goes on by itself; a
    // text-less line keeps the text on screen; a tag appears in one step.
    const script::Value lines = parse("npc:1 Hi <b>there</b>!\n"
                                      "\tnpc:\n"
                                      "\t\tnpc: Next.\n");
    ASSERT_TRUE(view->start(lines, player.get(), npc.get()));
    std::vector<std::string> shown;
    // Ends when the view moves on to the line without text; the limit of 16 is there in case it
    // does not. Twelve steps are enough because "<b>" and "</b>" take one step each, like a single
    // character.
    for (int i = 0; i < 16 && view->getCurrent().has("text"); ++i) {
        step(0.05f);
        shown.push_back(caption());
    }
    EXPECT_EQ(shown,
              (std::vector<std::string>{"", "H", "Hi", "Hi ", "Hi <b>", "Hi <b>t", "Hi <b>th", "Hi <b>the",
                                        "Hi <b>ther", "Hi <b>there", "Hi <b>there</b>", "Hi <b>there</b>!"}));
    // The step that shows the final "!" also handles the end of the line, so the view already
    // stands on the child without text while the old caption is still on screen.
    EXPECT_FALSE(view->getCurrent().has("text"));
    EXPECT_EQ(caption(), "Hi <b>there</b>!");
    EXPECT_TRUE(view->isActive());
    step(0.05f); // the text-less line ends at once and its lines follow
    EXPECT_STREQ(view->getCurrent().get("text").getString(), "Next.");
    EXPECT_EQ(caption(), "");
}

TEST_F(DialogueViewGL, SelectWithoutSelectionUnselectsNothingElse) {
    ASSERT_TRUE(view->start(parse("npc: Q\n\tme: a\n\tme: b\n"), player.get(), npc.get()));
    typeOut();
    // Child 1 is the text, just before the rows. With no selection the index is -1, and -1 + 2 is
    // this child, so a select() that unselects the old row without checking for -1 would hit it.
    gui::Widget* beforeRows = panel->getChild(1);
    beforeRows->setSelected(true);
    view->select(1);
    EXPECT_TRUE(beforeRows->isSelected());
    EXPECT_EQ(rows(), "a|*b");
    // With no answers offered there is nothing to move to.
    EXPECT_EQ(view->showOptions(script::Value()), 0);
    const int blips = view->blips;
    view->select(0);
    EXPECT_EQ(view->getSelected(), -1);
    EXPECT_EQ(view->blips, blips);
}

TEST_F(DialogueViewGL, DestructorLeavesThePartnersAlone) {
    ASSERT_TRUE(view->start(parse("npc: Hello.\n"), player.get(), npc.get()));
    // The conversation is still open, so the view holds pointers to both partners. Ending it in
    // the destructor would call setTalkTarget() on objects that have been destroyed.
    player.reset();
    npc.reset();
    view.reset(); // the objects are gone: nothing may reach them
}

// A view needs a panel with a Label named "text" and a Label as child 2. If one of them is missing
// it says so once, when it is made, and from then on its methods do nothing.
TEST_F(DialogueViewGL, DisabledWithoutItsWidgets) {
    const struct {
        const char* what;
        const char* gui; // null: no widget at all
        const char* error;
    } cases[] = {
        {"no widget", nullptr, "Error: No \"dialogue\" widget in the GUI: conversations are off\n"},
        {"no text",
         "<gui><widget name=\"d\" class=\"Widget\" rect=\"0 0 100 100\"><widget class=\"Label\"/>"
         "<widget class=\"Label\"/><widget class=\"Label\"/></widget></gui>",
         "Error: The \"dialogue\" widget has no Label \"text\": conversations are off\n"},
        {"text is no label",
         "<gui><widget name=\"d\" class=\"Widget\" rect=\"0 0 100 100\"><widget class=\"Label\"/>"
         "<widget name=\"text\" class=\"Widget\"/><widget class=\"Label\"/></widget></gui>",
         "Error: The \"dialogue\" widget has no Label \"text\": conversations are off\n"},
        {"no child 2",
         "<gui><widget name=\"d\" class=\"Widget\" rect=\"0 0 100 100\"><widget class=\"Label\"/>"
         "<widget name=\"text\" class=\"Label\"/></widget></gui>",
         "Error: The \"dialogue\" widget has no Label as its child 2 (the answer row): conversations are "
         "off\n"},
        {"child 2 is no label",
         "<gui><widget name=\"d\" class=\"Widget\" rect=\"0 0 100 100\"><widget class=\"Label\"/>"
         "<widget name=\"text\" class=\"Label\"/><widget class=\"Widget\"/></widget></gui>",
         "Error: The \"dialogue\" widget has no Label as its child 2 (the answer row): conversations are "
         "off\n"},
    };
    const script::Value lines = parse("npc: Hello.\n\tme: Bye.\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gui::Root other(640, 480);
        gui::Widget* w = nullptr;
        if (c.gui) {
            // What the loading of these small files prints is dropped, since the messages of the
            // view are what is tested.
            capture([&] { other.loadString(c.gui); });
            w = other.getWidget<gui::Widget>("d");
            ASSERT_NE(w, nullptr);
        }
        std::unique_ptr<CountingView> v;
        EXPECT_EQ(capture([&] { v = std::make_unique<CountingView>(w, &input); }), c.error);
        EXPECT_FALSE(v->isEnabled());
        // All the calls share one capture, which must stay empty: a disabled view does not repeat
        // its error when it is used.
        EXPECT_EQ(capture([&] {
                      EXPECT_FALSE(v->start(lines, player.get(), npc.get()));
                      EXPECT_EQ(v->showOptions(lines.get(0).get("children")), 0);
                      v->select(0);
                      EXPECT_FALSE(v->update(0.05f));
                      v->end();
                  }),
                  "");
        EXPECT_FALSE(v->isActive());
        if (w) {
            // A panel that cannot be used is hidden as well, so an empty box does not stay on the
            // screen.
            EXPECT_FALSE(w->isVisible());
        }
    }
}

} // namespace

// The label takes the name from the definition if there is one, else the name of the object, with
// an extension such as ".xml" cut off. It must stay the same while the line is typed and the
// answers come up.
TEST_F(DialogueViewGL, TheSpeakerLabelNamesTheOtherParty) {
    gui::Label* speaker = panel->getWidget<gui::Label>("speaker");
    ASSERT_NE(speaker, nullptr);
    ASSERT_EQ(panel->getChild(2), row(0)); // the rows still start at child 2
    script::Value named;
    named["name"] = "Gate guard";
    const struct {
        const char* what;
        const char* node;
        script::Value definition;
        const char* shown;
    } cases[] = {{"the definition's name", "guard", named, "Gate guard"},
                 {"the node's name", "hermit", script::Value(), "hermit"},
                 {"a model's name without its extension", "sword.xml", script::Value(), "sword"}};
    const script::Value lines = parse("npc: Hello.\n\tme: Bye.\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one pass of the loop. The end() at the bottom makes the view let go of it
        // before it is destroyed.
        FakeObject other(c.node, c.definition);
        ASSERT_TRUE(view->start(lines, player.get(), &other));
        ASSERT_NE(speaker->getCaption(), nullptr);
        EXPECT_STREQ(speaker->getCaption(), c.shown);
        typeOut();
        EXPECT_EQ(rows(), "Bye.");
        EXPECT_STREQ(speaker->getCaption(), c.shown);
        view->end();
    }
}

// The guard of the sample world talks by himself while his "ai" is "talk": every way through
// his conversation, from each opener that can hold, leaves another mode behind.
TEST_F(DialogueViewGL, EveryWayThroughTheGuardsTalkEndsHisTalkMode) {
    const std::string path = PROJECT_DIR "/data/dialogue/guard.txt";
    script::Value lines;
    capture([&] { lines = loadDialogue(path.c_str()); });
    ASSERT_TRUE(lines.isArray());

    // Plays the opener with these answers (row indices) and returns the number of answers
    // offered after them, -1 once the conversation has ended, -3 when the opener does not hold.
    const auto play = [&](const script::Value& opener, const std::vector<int>& answers) {
        // A list with this one opener takes chance out of it: start() either plays this opener or
        // fails because its condition does not hold.
        script::Value one;
        one.setArray();
        one[0] = opener;
        if (!view->start(one, player.get(), npc.get())) return -3;
        size_t next = 0;
        // Each round finishes one line and then answers or confirms. After 64 rounds the
        // conversation is taken to be endless and -2 is returned.
        for (int guard = 0; guard < 64 && view->isActive(); ++guard) {
            typeOut();
            // A line without text can end the conversation by itself while it is typed out, before
            // there is an answer to count.
            if (!view->isActive()) break;
            const int offered = static_cast<int>(view->getOptions().size());
            // A line with no answers waits for a confirm before it closes.
            if (offered == 0) {
                step(0.01f, scanE);
                continue;
            }
            // The given answers are used up, so the number on offer here tells the caller how many
            // ways branch off from this point.
            if (next == answers.size()) return offered;
            view->select(answers[next++]);
            step(0.01f, scanE);
        }
        return view->isActive() ? -2 : -1;
    };

    int ways = 0;
    // One value for a healthy player and one for a badly hurt one, so that openers and answers
    // that depend on health get their turn.
    for (const int health : {100, 10}) {
        for (const auto& m : lines) {
            // A stack of answer sequences still to be tried, beginning with the empty one. Each is
            // played from the start again, since a conversation cannot be taken back to an earlier
            // point.
            std::vector<std::vector<int>> open = {{}};
            while (!open.empty()) {
                const std::vector<int> answers = open.back();
                open.pop_back();
                // Effects of the previous way may have changed both values, and conditions read
                // them, so they are set anew before each play.
                player->getData()["health"] = health;
                npc->getData()["ai"] = "talk";
                const int offered = play(*m.value, answers);
                ASSERT_NE(offered, -2) << "a conversation that never ends";
                if (offered > 0) {
                    // With eight answers given and more still on offer, the talk is taken to go
                    // round in circles; without this limit the stack would keep growing.
                    ASSERT_LT(answers.size(), 8u) << "answers loop";
                    // The sequence is extended by each answer on offer: {1} with two answers
                    // becomes {1, 0} and {1, 1}.
                    for (int k = 0; k < offered; ++k) {
                        open.push_back(answers);
                        open.back().push_back(k);
                    }
                    continue;
                }
                if (offered == -3) continue;
                // Reached just for a way that ran to its end, so the check below looks at the mode
                // the guard is left in.
                ++ways;
                std::string way = std::to_string(health) + " health, answers";
                for (int k : answers) way += " " + std::to_string(k);
                SCOPED_TRACE(way);
                EXPECT_STRNE(npc->getData().get("ai").getString(), "talk");
            }
        }
    }
    EXPECT_GE(ways, 4); // business, the reeve, the wolves, the healer
}

namespace {

TEST(DialogueReader, ScriptErrorsNameTheFileAndItsLine) {
    // The script's own message, then the line of the file it stands on.
    const struct {
        const char* text;
        const char* last;
    } cases[] = {
        {"npc: A [a[1]]\n", "Error: The condition on line 1 of test.txt does not compile\n"},
        {"npc: A\n\n\tme: B [(me.x]\n", "Error: The condition on line 3 of test.txt does not compile\n"},
        {"npc: A\n\tme: B [][npc.ai = (1]\n", "Error: The effect on line 2 of test.txt does not compile\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        script::Value lines;
        const std::string out = read(c.text, &lines);
        // The output must be longer than the expected last line, as the script's own message,
        // whose wording is not fixed here, comes first. This also keeps the substr() below within
        // the string.
        ASSERT_GT(out.size(), strlen(c.last)) << out;
        EXPECT_EQ(out.substr(out.size() - strlen(c.last)), c.last) << out;
        // The script's text stands before it, on a line of its own.
        EXPECT_EQ(out.find('\n'), out.size() - strlen(c.last) - 1) << out;
        // A condition or effect that does not compile does not cost the line it stands on: the
        // tree is still returned.
        EXPECT_TRUE(lines.isArray());
    }
}

// Compares the addresses of the compiled functions: equal text must lead to the same function,
// different text to another one, wherever in the file the lines stand.
TEST(DialogueReader, EachDistinctTextIsCompiledOnce) {
    script::Value lines;
    EXPECT_EQ(read("npc: A [me.x > 1][npc.ai = \"follow\"]\n\tme: B [me.x > 1]\n\tme: C [me.x > 2]\n"
                   "npc: D [][npc.ai = \"follow\"]\n",
                   &lines),
              "");
    const script::Value& a = lines.get(0);
    const script::Value& answers = a.get("children");
    EXPECT_EQ(a.get("condition").getFunction(), answers.get(0).get("condition").getFunction());
    EXPECT_NE(a.get("condition").getFunction(), answers.get(1).get("condition").getFunction());
    EXPECT_EQ(a.get("effect").getFunction(), lines.get(1).get("effect").getFunction());
    script::Value me, npc;
    me["x"] = 2;
    // With x at 2, "me.x > 1" holds and "me.x > 2" does not, so the shared functions are also the
    // right ones.
    EXPECT_TRUE(answers.get(0).get("condition").getFunction()->call(me, npc).toBool());
    EXPECT_FALSE(answers.get(1).get("condition").getFunction()->call(me, npc).toBool());

    // Many texts alike but for their last characters, each given twice, the second time after
    // many more were added: the same text finds its function, another text never does.
    constexpr int distinct = 300;
    std::string text;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < distinct; ++i) text += "npc: L [me.x > " + std::to_string(i) + "]\n";
    EXPECT_EQ(read(text, &lines), "");
    ASSERT_EQ(lines.size(), 2u * distinct);
    std::set<const script::Function*> functions;
    for (int i = 0; i < distinct; ++i) {
        const script::Function* f = lines.get(i).get("condition").getFunction();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(lines.get(distinct + i).get("condition").getFunction(), f) << i;
        functions.insert(f);
    }
    // As many functions as texts: no two different conditions were taken for one another.
    EXPECT_EQ(functions.size(), static_cast<size_t>(distinct));
    // A check that line i really holds condition i: 150 > 149 is true and 150 > 150 is false.
    me["x"] = 150;
    EXPECT_TRUE(lines.get(149).get("condition").getFunction()->call(me, npc).toBool());
    EXPECT_FALSE(lines.get(150).get("condition").getFunction()->call(me, npc).toBool());
}

// A line without text ends at once and leads on by itself, so a loop made of such lines would run
// on without the player ever seeing anything. The view must end the conversation there, but not
// when the loop passes through a line with text.
TEST_F(DialogueViewGL, LinesWithoutTextThatLeadNowhereNewEndTheConversation) {
    const struct {
        const char* what;
        const char* text;
        bool ends;
    } cases[] = {
        {"a shared line without text whose only child is itself", "npc:1\n\tnpc:1\n", true},
        {"two lines without text leading to each other", "npc:1\n\tnpc:2\n\t\tnpc:1\n", true},
        {"a line without text among answers that do not hold", "npc:1\n\tnpc:1\n\tme: never [me.x > 1]\n",
         true},
        {"a loop through a line with text goes on", "npc:1 Again.\n\tnpc:2\n\t\tnpc:1\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(view->start(parse(c.text), player.get(), npc.get()));
        // Up to 10 s of game time, enough for the six characters of "Again." to be typed many
        // times over in the case that goes on.
        for (int i = 0; i < 200 && view->isActive(); ++i) step(0.05f);
        EXPECT_EQ(view->isActive(), !c.ends);
        EXPECT_EQ(panel->isVisible(), !c.ends);
        if (c.ends) {
            // Both partners were let go.
            EXPECT_EQ(player->targets.back(), nullptr);
            EXPECT_EQ(npc->targets.back(), nullptr);
        }
        view->end();
    }
}

// The conditions tested in one selection draw on a common budget of script steps instead of
// getting a full one each. The test measures the cost of one condition and then allows for two and
// a half.
TEST_F(DialogueViewGL, OneRunBudgetForAllTheConditionsOfASelection) {
    // Six calls of a small function make the condition cost a number of steps, so that half of its
    // cost is a real amount.
    const char* condition = "f = function() { return 1 }; f() + f() + f() + f() + f() + f() > 0";
    const std::string text = std::string("npc: one [") + condition + "]\nnpc: two [" + condition +
                             "]\nnpc: three [" + condition + "]\n";
    const script::Value lines = parse(text.c_str());
    // The steps one condition takes on its own.
    script::Function* f = lines.get(0).get("condition").getFunction();
    ASSERT_TRUE(f);
    uint64_t cost = 0;
    // The budget is shared by all scripts, so it is saved here and put back after the selections.
    const uint64_t before = script::Context::runBudget();
    // Raises the budget by one until the condition holds. The first value that is enough is its
    // cost; a cost still at 0 after the loop means that none was.
    for (uint64_t b = 1; b < 1000 && !cost; ++b) {
        script::Context::setRunBudget(b);
        bool held = false;
        capture([&] { held = f->call(player->getData(), npc->getData()).toBool(); });
        if (held) cost = b;
    }
    ASSERT_GT(cost, 1u);
    // Room for two of them in a selection: the third is never chosen, and the budget is
    // reported spent once.
    script::Context::setRunBudget(2 * cost + cost / 2);
    std::set<std::string> seen;
    for (int i = 0; i < 30; ++i) {
        // An ASSERT inside the lambda leaves just the lambda, not the test, so the checks after it
        // still run.
        std::string out = capture([&] { ASSERT_TRUE(view->start(lines, player.get(), npc.get())); });
        EXPECT_EQ(out, "Error: Evaluation budget spent\n");
        seen.insert(view->getCurrent().get("text").getString());
    }
    script::Context::setRunBudget(before);
    EXPECT_EQ(seen, (std::set<std::string>{"one", "two"}));
}

TEST_F(DialogueViewGL, DialoguesInACycleAreFreedWithTheView) {
    // As the level goes: the partners hold the dialogue and go first, then the view.
    player.reset();
    npc.reset();
    view.reset();
    // Counted with both partners and the view gone, the same state as at the end, so the two
    // counts can be compared.
    const size_t live = script::Value::liveRecords();
    {
        EXPECT_EQ(capture([&] { view = std::make_unique<CountingView>(panel, &input); }), "");
        player = std::make_unique<FakeObject>("player");
        npc = std::make_unique<FakeObject>("npc");
        script::Value lines = parse("npc:1 Again?\n\tme: Yes.\n\t\tnpc:1\n\tme: No. [me.x > 1]\n");
        npc->getData()["dialogue"] = lines;
        ASSERT_TRUE(view->start(lines, player.get(), npc.get()));
        typeOut();
        // Selects "Yes.", which leads back to the first line, so the conversation has gone once
        // round the cycle when it is dropped.
        step(0.05f, scanS);
        step(0.05f, scanE);
        typeOut();
        EXPECT_TRUE(view->isActive());
    }
    player.reset();
    npc.reset();
    view.reset();
    // The lines of the cycle hold each other, so letting go of the handles would not free them. An
    // equal count shows that none stayed behind.
    EXPECT_EQ(script::Value::liveRecords(), live);
}

// A message that comes again is printed once, at the place of its first line, with the number of
// times and the last line added. Different kinds are counted apart and keep the order in which
// they first came up.
TEST(DialogueReader, RepeatedMessagesAreSaidOnceWithTheirCount) {
    const struct {
        const char* what;
        const char* text;
        const char* output;
    } cases[] = {
        {"unclosed brackets", "npc: A [me.x\n\tme: B [][npc.x\n\tme: C [me.y\n",
         "Expected ']' on line 1 (3 times, the last on line 3)\n"},
        {"texts changed", "npc:1 A\nnpc:1 B\nnpc:1 C\n",
         "Warning: Changing text on shared line [2] (2 times, the last on line 3)\n"},
        {"in file order, each kind at its first place", "npc:1 A [x\nnpc:1 B\nnpc: C [y\nnpc:1 D\n",
         "Expected ']' on line 1 (2 times, the last on line 3)\n"
         "Warning: Changing text on shared line [2] (2 times, the last on line 4)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.text), c.output);
    }

    // One text that does not compile, on three lines: the script's message and the line
    // naming the file, each once.
    script::Value lines;
    const std::string once = read("npc: A [(me.x]\n", &lines);
    // The script's message with its line feed, taken from a run with one fault, so the test does
    // not depend on its wording.
    const std::string script = once.substr(0, once.find('\n') + 1);
    ASSERT_FALSE(script.empty());
    const std::string thrice = read("npc: A [(me.x]\nnpc: B [(me.x]\n\n\tme: C [(me.x]\n", &lines);
    EXPECT_EQ(thrice, script.substr(0, script.size() - 1) +
                          " (3 times)\nError: The condition on line 1 of test.txt does not compile (3 times, "
                          "the last on line 4)\n");
    EXPECT_EQ(lines.size(), 2u);
}

// The counts are of faults and not of printed messages: two unclosed brackets are 2 errors though
// they are said in one line. The third number is the line where the reading stopped, 0 if it went
// through to the end.
TEST(DialogueReader, ProblemsCountErrorsAndWarnings) {
    const struct {
        const char* text;
        DialogueProblems problems;
    } cases[] = {
        {"npc: A\n\tme: B\n", {0, 0, 0}},      {"npc: A [me.x\nnpc: B [me.y\n", {2, 0, 0}},
        {"npc:1 A\nnpc:1 B\n", {0, 1, 0}},     {"npc: A [me.x\nnpc: B\n  me: C\n", {2, 0, 3}},
        {"npc: A\n\tbob: hello\n", {1, 0, 2}}, {"npc: A\nnpc:70000 B\n", {1, 0, 2}},
        {"npc: A [(me.x]\n", {2, 0, 0}}, // the script's message and the reader's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DialogueProblems found;
        capture([&] { readDialogue(c.text, strlen(c.text), "test.txt", &found); });
        EXPECT_EQ(found.errors, c.problems.errors);
        EXPECT_EQ(found.warnings, c.problems.warnings);
        EXPECT_EQ(found.stoppedAt, c.problems.stoppedAt);
    }
}

TEST(DialogueReader, TheFileIsNamedOnALineOfItsOwnAfterTheMessages) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("dialogue_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "talk.txt").string();
    // loadDialogue() adds a closing line that names the file when there was something to report.
    // It is an "Error" if there was at least one error and a "Warning" if there were just
    // warnings, and it names the line where the reading stopped, if it did.
    const struct {
        const char* what;
        const char* text;
        std::string output; // after the "Loading" line
    } cases[] = {
        {"no problem", "npc: A\n\tme: B\n", ""},
        {"a byte-order mark", "\xEF\xBB\xBFnpc: A\n\tme: B\n", ""},
        {"a byte-order mark, then a fault", "\xEF\xBB\xBFnpc: A\n\tbob: x\n",
         "Unknown speaker bob: x on line 2\nError: Dialogue " + path +
             " gave 1 error while it was read, and stopped at line 2\n"},
        {"spaces", "npc: A\n  me: B\n",
         "Error: Dialogue must indented with tabs\nError: Dialogue " + path +
             " gave 1 error while it was read, and stopped at line 2\n"},
        {"unknown speaker", "npc: A\n\tbob: x\n",
         "Unknown speaker bob: x on line 2\nError: Dialogue " + path +
             " gave 1 error while it was read, and stopped at line 2\n"},
        {"unclosed brackets", "npc: A [me.x\nnpc: B [me.y\n",
         "Expected ']' on line 1 (2 times, the last on line 2)\nError: Dialogue " + path +
             " gave 2 errors while it was read\n"},
        {"a changed text", "npc:1 A\nnpc:1 B\n",
         "Warning: Changing text on shared line [2]\nWarning: Dialogue " + path +
             " gave 1 warning while it was read\n"},
        {"both", "npc:1 A\nnpc:1 B [x\n",
         "Warning: Changing text on shared line [2]\nExpected ']' on line 2\nError: Dialogue " + path +
             " gave 1 error and 1 warning while it was read\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Binary mode keeps the bytes as given, and the block closes the file so that its
            // content is written out before it is loaded.
            std::ofstream out(path, std::ios::binary);
            out << c.text;
        }
        script::Value lines;
        EXPECT_EQ(capture([&] { lines = loadDialogue(path.c_str()); }),
                  "Loading dialogue " + path + "\n" + c.output);
        EXPECT_TRUE(lines.isArray());
    }
    std::filesystem::remove_all(dir);
}

// Lines under a shared number go to the one node of that number, even when it is repeated inside
// its own branch. "Deep", written below the inner "npc:1", thus becomes a child of A, and stands
// between "Yes" and "No" because that is its place in the file.
TEST(DialogueReader, ChildrenOfASharedLineWithinItselfKeepFileOrder) {
    // The shared lines hold each other: free them when done.
    script::Value::trackRecords(true);
    {
        script::Value lines;
        EXPECT_EQ(read("npc:1 A\n\tme: Yes\n\t\tnpc:1\n\t\t\tme: Deep\n\tme: No\n\t\tnpc:2 Two\n\t\t\tnpc:2\n"
                       "\t\t\t\tme: Inner\n\t\t\tme: Outer\n",
                       &lines),
                  "");
        EXPECT_EQ(shape(lines), "#0; #0 npc 'A' > #1 #2 #3; #1 me 'Yes' > #0; #2 me 'Deep'; #3 me 'No' > #4; "
                                "#4 npc 'Two' > #4 #5 #6; #5 me 'Inner'; #6 me 'Outer'");
        // A shared number's first line under the line that takes its children at once.
        EXPECT_EQ(read("npc:1 A\n\tme: x\n\t\tnpc:1\n\t\t\tnpc:2 B\nnpc:2\n", &lines), "");
        EXPECT_EQ(shape(lines), "#0 #1; #0 npc 'A' > #2 #1; #1 npc 'B'; #2 me 'x' > #0");
    }
    // Frees the records of both trees: the first was replaced in lines by the second read, but its
    // cycle kept it alive.
    script::Value::clearTrackedRecords();
    script::Value::trackRecords(false);
}

} // namespace

// The panel leaves the player in sight at every window size: where the GUI file puts it when
// that is clear of the player, else below the player with a shorter line area, else beside;
// always within the window, its rows within the panel. A resize while it is open moves it.
TEST_F(DialogueViewGL, ThePanelLeavesThePlayerInSight) {
    // The player as the level's camera shows it: in the middle, from 34 to 53 % of the height.
    const auto centred = [](int w, int h) {
        // At 800 x 600 this gives a box at 370, 204 of 60 x 114, with 282 pixels free below it; at
        // 1200 x 400 just 188 are left below, which is why the panel has to go beside the player
        // there.
        return Rect(w / 2 - h / 20, h * 34 / 100, h / 10, h * 19 / 100);
    };
    // The place expected of the panel, in the order in which they are tried.
    enum Where { FILE_PLACE, BELOW, BESIDE };
    struct Case {
        const char* what;
        Point screen;
        Rect player;
        Where where;
        Rect partner; // beside: the panel takes the other side
    };
    // At 1200 x 400 the box spans x from 580 to 620, so the partners in the table begin at 630 on
    // the right and at 520 on the left.
    const Rect wideHero = centred(1200, 400);
    const Case cases[] = {
        {"1280 x 1024", {1280, 1024}, centred(1280, 1024), FILE_PLACE, {}},
        {"1024 x 768", {1024, 768}, centred(1024, 768), FILE_PLACE, {}},
        {"800 x 600", {800, 600}, centred(800, 600), BELOW, {}},
        {"1200 x 400", {1200, 400}, wideHero, BESIDE, {}},
        {"1200 x 400, the partner on the right",
         {1200, 400},
         wideHero,
         BESIDE,
         {wideHero.x + 50, 170, 40, 80}},
        {"1200 x 400, the partner on the left",
         {1200, 400},
         wideHero,
         BESIDE,
         {wideHero.x - 60, 170, 40, 80}},
        {"a player low on the screen", {1280, 1024}, Rect(600, 700, 80, 200), BESIDE, {}},
        {"no player", {800, 600}, Rect(), FILE_PLACE, {}},
    };
    const script::Value lines =
        parse("npc: Which way?\n\tme: North.\n\tme: South.\n\tme: East.\n\tme: West.\n");
    gui::Label* line = panel->getWidget<gui::Label>("text");
    // Taken before the first resize, while the window has the 1280 x 1024 of SetUp; the places
    // expected below are worked out from it.
    const Rect home = panel->getRect();
    const int homeText = line->getSize().y;
    // Rectangles are compared as text, so a failed check prints their four numbers.
    const auto text = [](const Rect& r) {
        return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
               std::to_string(r.height);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        root->resize(c.screen.x, c.screen.y);
        // Given before start(), so that the panel is already in the right place when the
        // conversation opens.
        view->setKeepClear(c.player, c.partner);
        ASSERT_TRUE(view->start(lines, player.get(), npc.get()));
        typeOut();
        ASSERT_EQ(rows(), "North.|South.|East.|West.");
        const Rect r = panel->getAbsoluteRect();
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.x + r.width, c.screen.x);
        EXPECT_LE(r.y + r.height, c.screen.y);
        const Rect& p = c.player;
        // Two boxes are apart if they are separated along at least one axis; touching edges count
        // as apart.
        const bool clear =
            r.x + r.width <= p.x || p.x + p.width <= r.x || r.y + r.height <= p.y || p.y + p.height <= r.y;
        EXPECT_TRUE(clear) << "the panel covers the player";
        if (c.where == FILE_PLACE) {
            // The file's place carried over to another window: centred across, with the same gap
            // to the bottom edge as at a height of 1024.
            EXPECT_EQ(text(r), text(Rect((c.screen.x - home.width) / 2,
                                         c.screen.y - (1024 - home.y - home.height) - home.height, home.width,
                                         home.height)));
        } else if (c.where == BELOW) {
            EXPECT_GE(r.y, p.y + p.height);
        } else {
            EXPECT_TRUE(r.x + r.width <= p.x || r.x >= p.x + p.width);
            const Rect& q = c.partner;
            // A width of 0 stands for no partner in the way.
            if (q.width) {
                EXPECT_TRUE(r.x + r.width <= q.x || r.x >= q.x + q.width) << "the panel covers the partner";
            }
        }
        // The text may give up height to make the panel fit, but not more than half of it.
        EXPECT_GE(line->getSize().y, homeText / 2) << "room for the line";
        const Rect last = row(3)->getAbsoluteRect();
        // The fourth row is the lowest of the four answers, so if it fits, the ones above it do
        // too.
        EXPECT_LE(last.y + last.height, r.y + r.height) << "the last answer lies within the panel";
        EXPECT_GE(row(3)->getSize().x, 300) << "the rows are as wide as the panel";
        view->end();
    }
    // Open at 800 x 600, then the window grows: the panel goes back to the file's place.
    root->resize(800, 600);
    view->setKeepClear(centred(800, 600));
    ASSERT_TRUE(view->start(lines, player.get(), npc.get()));
    root->resize(1280, 1024);
    view->setKeepClear(centred(1280, 1024));
    // The new window size and player box are taken up by the next update, without starting the
    // conversation again.
    step(0.01f);
    EXPECT_EQ(text(panel->getAbsoluteRect()), text(home));
    EXPECT_EQ(line->getSize().y, homeText);

    // Ended while moved, the panel is back where the file puts it: a view made on it later
    // (a level's reload) takes that as the file's place.
    root->resize(1200, 400);
    view->setKeepClear(wideHero);
    step(0.01f);
    view->end();
    // The new view is made before the old one is destroyed, so for a moment both refer to the
    // panel; the old one must not move it on its way out.
    view = std::make_unique<CountingView>(panel, &input);
    root->resize(1280, 1024);
    view->setKeepClear(Rect());
    ASSERT_TRUE(view->start(lines, player.get(), npc.get()));
    // Had the panel been left where it was moved to, the new view would have taken that for its
    // home and this comparison would fail.
    EXPECT_EQ(text(panel->getAbsoluteRect()), text(home));
    EXPECT_EQ(line->getSize().y, homeText);
}
