// GUI files read through Root::loadString: number lists, skins, generated images, fonts,
// templates, widgets with their keys and properties, load flags and the design container.
#include "support/capture.h"
#include "toolkit.h"

#include <gui/button.h>
#include <gui/font.h>
#include <gui/iconlist.h>
#include <gui/label.h>
#include <gui/renderer.h>
#include <gui/skin.h>
#include <gui/textbox.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unistd.h>

namespace {

// Keeps the property map it was initialised with.
class Keeper : public gui::Widget {
    GUI_WIDGET_TYPE(Keeper, gui::Widget)
public:
    Keeper(const Rect& r, gui::Skin* s) : Widget(r, s) {}
    // The base class takes its turn first, so the widget is set up as usual before the keys are
    // copied. Entries of a later call overwrite those of the same key, while keys it doesn't
    // mention stay in the map.
    void initialise(gui::Root* root, const gui::PropertyMap& p) override {
        Widget::initialise(root, p);
        for (const auto& n : p) seen[n.key] = n.value;
    }
    std::string get(const char* key) const { return seen.get(key, "<none>"); }
    gui::PropertyMap seen{8};
};

// googletest builds a new Loader for each test, so what one test loads with root is not meant to
// be relied on by the next. The helpers turn a load into a string of printed messages, as much of
// the loader's behaviour shows only there.
class Loader : public Toolkit {
protected:
    void SetUp() override {
        Toolkit::SetUp();
        // A failed ASSERT in Toolkit::SetUp returns from that function alone. Without this check
        // the rest of the set-up would go on after the failure.
        if (HasFatalFailure()) return;
        // Must come before a load that says class='Keeper'; a class name that is not registered
        // gets a fallback type instead, and the cast in the test would fail.
        gui::Root::registerWidgetType<Keeper>();
    }
    // Loads a file body (inside <gui>) and returns what was printed.
    std::string load(const std::string& body, int flags = gui::Root::LOAD_ALL,
                     gui::Widget** first = nullptr) {
        // The gui element has no width or height here. A test that needs them on the element
        // writes the whole file and calls loadFile.
        return loadFile("<gui>" + body + "</gui>", flags, first);
    }
    std::string loadFile(const std::string& file, int flags = gui::Root::LOAD_ALL,
                         gui::Widget** first = nullptr) {
        // Capturing starts right before the load and is ended by capturedOutput, so the returned
        // text covers this one load and nothing printed earlier.
        test::captureOutput();
        gui::Widget* w = root->loadString(file.c_str(), nullptr, flags);
        // Whatever loadString returned is handed on, null included, so the caller has to check the
        // pointer before using it.
        if (first) *first = w;
        return test::capturedOutput();
    }
    static const char* const skinHead;
};

// Every flag but replacing.
constexpr int keep = gui::Root::LOAD_ALL & ~gui::Root::LOAD_REPLACE;

// Put in front of the widgets in a file body so that the skin named default exists by the time
// they are built. Without it a load also prints complaints about missing skins, which
// MessagesForMissingSkinsLayoutsAndNames looks for.
const char* const Loader::skinHead = "<skin name='default'><state name='normal'/></skin>";

// Each string takes the full way through the loader as the rect key of a widget, whose size
// without one is 42 x 20. What the numbers don't reach shows those defaults, apart from the one
// field after the last number, which becomes 0.
TEST_F(Loader, RectanglesReadCIntegersAndZeroTheFieldAfterTheLast) {
    struct Case {
        const char* rect;
        Rect expected;
    };
    // "10 20" sets x and y, zeroes the width and leaves the height at 20. "5" zeroes y and keeps
    // 42 x 20. "0x10 010 7" is hexadecimal 16, octal 8 and 7, with the height zeroed. In "3 4 junk
    // 9" reading stops at the word, so the 9 is not used and the result is the same as for "3 4".
    for (const Case& c :
         {Case{"10 20", Rect(10, 20, 0, 20)}, Case{"1 2 3 4", Rect(1, 2, 3, 4)},
          Case{"0x10 010 7", Rect(16, 8, 7, 0)}, Case{"5", Rect(5, 0, 42, 20)}, Case{"", Rect(0, 0, 42, 20)},
          Case{"x 1", Rect(0, 0, 42, 20)}, Case{"3 4 junk 9", Rect(3, 4, 0, 20)},
          // Held to +-2^24, so that sums of a few coordinates fit an int.
          Case{"2147483647 -2147483648 99999999999 5", Rect(1 << 24, -(1 << 24), 1 << 24, 5)}}) {
        // Drops the widget of the previous case, so the tree doesn't fill up while the same root
        // serves all cases.
        root->getRootWidget()->clear();
        gui::Widget* w = nullptr;
        load(std::string(skinHead) + "<widget rect='" + c.rect + "'/>", gui::Root::LOAD_ALL, &w);
        // Ends the whole test and not just this case, since the next line reads through the
        // pointer.
        ASSERT_NE(w, nullptr) << c.rect;
        EXPECT_EQ(w->getRect(), c.expected) << c.rect;
    }
}

// One skin with five state elements covers the number lists, the colours and the fallback between
// states. The states are checked by index: normal is 0, highlight 1, pressed 2, and selected adds
// 4 to the state it is combined with.
TEST_F(Loader, SkinStatesTakeBordersOffsetsColoursAndNamedIndexes) {
    const std::string out =
        load("<skin name='s'>"
             "<state name='normal' coord='1 2 3 4' border='3' offset='5' colour='#123456' "
             "backcolour='0x80FF0000'/>"
             "<state name='highlight' border='4 2'/>"
             "<state name='pressed' border='1 2 3' offset='7 8'/>"
             "<state name='pressed selected' border='x' forecolour='#00FF00' colour='#0000FF'/>"
             "<state name='nothing here'/>"
             "</skin>");
    // A name that is no state gives a message and no record; the checks below show that the other
    // four elements took effect all the same.
    EXPECT_NE(out.find("Error: Invalid skin state: nothing here\n"), std::string::npos) << out;
    gui::Skin* s = root->getSkin("s");
    ASSERT_NE(s, nullptr);
    // Naming a selected state makes the table 8 long, as pressed with selected needs index 6.
    // Without one, fewer records are enough, as StateNamesAndAlignments shows with a single state.
    ASSERT_EQ(s->getStateCount(), 8);
    const gui::SkinState& n = s->states[0];
    EXPECT_EQ(n.rect, Rect(1, 2, 3, 4));
    // A single border number is used for all four sides, unlike a single number in a rect, which
    // sets one field.
    EXPECT_EQ(std::vector<int>(n.border, n.border + 4), (std::vector<int>{3, 3, 3, 3}));
    // The same goes for offset: one number, 5, serves as both x and y.
    EXPECT_EQ(n.textOffset, Point(5, 5));
    // A colour of six digits comes out with its alpha byte set to FF.
    EXPECT_EQ(n.textColour, 0xFF123456u);
    EXPECT_EQ(n.backColour, 0xFFFF0000u); // made opaque
    const gui::SkinState& h = s->states[1];
    // Two numbers repeat as a pair, so "4 2" becomes 4, 2, 4, 2.
    EXPECT_EQ(std::vector<int>(h.border, h.border + 4), (std::vector<int>{4, 2, 4, 2}));
    EXPECT_EQ(h.rect, Rect(1, 2, 3, 4)); // defaults from the record it falls back to
    const gui::SkinState& p = s->states[2];
    // Three numbers fill the first three sides, and the fourth is zeroed by the same rule as in a
    // rect.
    EXPECT_EQ(std::vector<int>(p.border, p.border + 4), (std::vector<int>{1, 2, 3, 0}));
    EXPECT_EQ(p.textOffset, Point(7, 8));
    // "selected" with "pressed" is state 6; no number leaves the left border 0 and the rest.
    const gui::SkinState& sp = s->states[6];
    // The record starts as a copy of the pressed one, 1 2 3 0. The text "x" holds no number, so
    // the first field is zeroed and the others stay: 0 2 3 0.
    EXPECT_EQ(std::vector<int>(sp.border, sp.border + 4), (std::vector<int>{0, 2, 3, 0}));
    // The element gives both forecolour and colour; forecolour wins although colour is written
    // after it.
    EXPECT_EQ(sp.textColour, 0xFF00FF00u);
    // 0x47 has bits 0, 1, 2 and 6 set: normal, highlight, pressed, and pressed with selected. The
    // records in between exist but count as not defined.
    EXPECT_EQ(s->definedMask, 0x47u); // the invalid state was skipped
}

TEST_F(Loader, StateNamesAndAlignments) {
    load("<skin name='a'><state name='selected'/><font align='right middle'/></skin>"
         "<skin name='b'><font/></skin>"
         "<skin name='c'><font align='centre bottom left'/></skin>");
    ASSERT_NE(root->getSkin("a"), nullptr);
    EXPECT_EQ(root->getSkin("a")->getStateCount(), 8);
    // Only bit 4, the plain selected state, is tested here; the mask may hold other bits without
    // failing the test.
    EXPECT_EQ(root->getSkin("a")->definedMask & 0x10u, 0x10u);
    EXPECT_EQ(root->getSkin("a")->alignment, 14);
    // The font element of this skin has no attributes, so alignment 5 and size 18 are the values a
    // skin has when the file gives none.
    EXPECT_EQ(root->getSkin("b")->alignment, 5);
    EXPECT_EQ(root->getSkin("b")->fontSize, 18);
    EXPECT_EQ(root->getSkin("b")->getStateCount(), 1); // a skin without states gets state 0
    EXPECT_EQ(root->getSkin("c")->alignment, 11);      // later words of the list win
}

// Covers the ways one skin depends on something else: a parent, an image, or an earlier skin of
// the same name. The parent is looked up while the child is being made, so base stands before
// child in the file.
TEST_F(Loader, SkinsInheritReplaceAndReportMissingImages) {
    std::string out = load("<skin name='base'><font size='12'/><state name='normal' coord='1 1 2 2'/></skin>"
                           "<skin name='child' inherit='base'/>"
                           "<skin name='orphan' inherit='missing'/>"
                           "<skin name='pic'><image file='no/such.png'/><generate/></skin>");
    // An absent parent, an image that can't be read and the generate element each print a line,
    // and none of them stops the load.
    EXPECT_NE(out.find("Skin 'missing' not found when creating 'orphan'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to load image 'no/such.png' for skin 'pic'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: Old gui image generator was removed\n"), std::string::npos) << out;
    EXPECT_EQ(root->getSkin("child")->fontSize, 12);
    // The child element is empty, so both its font size and its state rectangle can only come from
    // base.
    EXPECT_EQ(root->getSkin("child")->states[0].rect, Rect(1, 1, 2, 2));
    EXPECT_EQ(root->getSkin("pic")->image, -1);
    // Redefined in place with flag 16, so widgets keep pointing at it.
    gui::Skin* before = root->getSkin("base");
    out = load("<skin name='base'><font size='20'/></skin>", keep);
    // The new definition asks for 20; the size still being 12 shows that the whole element was
    // passed over.
    EXPECT_EQ(root->getSkin("base")->fontSize, 12) << "skipped without flag 16";
    out = load("<skin name='base'><font size='20'/></skin>", gui::Root::LOAD_SKINS | gui::Root::LOAD_REPLACE);
    EXPECT_NE(out.find("Replacing skin base\n"), std::string::npos);
    // No widget uses base in this test, and the object stays the same. Where a widget holds the
    // skin, the name leads to a different object after the reload, as ReloadsWithReplaceDoNotGrow
    // checks, so don't read this as a promise for pointers in general.
    EXPECT_EQ(root->getSkin("base"), before);
    EXPECT_EQ(before->fontSize, 20);
    // Replacing starts from defaults and does not merge: the old rectangle 1 1 2 2 is gone because
    // the new element has no state.
    EXPECT_EQ(before->states[0].rect, Rect(0, 0, 0, 0));
}

// The size of the image tells how many states were drawn. Image "two" defines states 0 and 2, so
// it needs room for four, while "eight" names selected and needs all eight.
TEST_F(Loader, GeneratedImagesCopyUnsetStatesAndChooseTheirStateCount) {
    const std::string out =
        load("<genimage name='two' radius='2' core='4'>"
             "<state name='normal' back='#FF102030'/><state name='pressed' back='#FF405060'/>"
             "</genimage>"
             "<genimage name='one' radius='1'/>"
             "<genimage name='eight' radius='1'><state name='selected'/></genimage>"
             "<genimage name='glyph' glyphs='8'><state/></genimage>");
    EXPECT_NE(out.find("Error: Generated glyph image cannot also define states\n"), std::string::npos) << out;
    gui::Renderer* r = root->getRenderer();
    // Cells of core + 2 radius: four states in two by two, one alone, eight in two by four.
    EXPECT_EQ(r->getImageSize(static_cast<unsigned>(r->findImage("two"))), Point(16, 16));
    EXPECT_EQ(r->getImageSize(static_cast<unsigned>(r->findImage("one"))), Point(4, 4));
    EXPECT_EQ(r->getImageSize(static_cast<unsigned>(r->findImage("eight"))), Point(8, 16));
    // The message above does not reject the image: it is still registered, without the state that
    // clashed with its glyphs key.
    EXPECT_GE(r->findImage("glyph"), 0);
}

// A font can carry size and source itself or list several face elements. The last two fonts point
// at files that don't exist, one as a font file and one as an image, and both must leave the name
// unregistered.
TEST_F(Loader, FontsLoadFacesAndUnloadableOnesAreNotRegistered) {
    const std::string out =
        load("<font name='sans' size='12' source='helvetica'/>"
             "<font name='two'><face size='10' source='helvetica'><range start='65' end='70'/></face>"
             "<face size='20' source='helvetica'/><face size='30'/></font>"
             "<font name='gone' source='no/such/font.ttf'/>"
             "<font name='sheet' source='no/such/sheet.png'/>");
    ASSERT_NE(root->getFont("sans"), nullptr);
    EXPECT_EQ(root->getFont("sans")->getNearestSize(12), 12);
    ASSERT_NE(root->getFont("two"), nullptr);
    // Of the three faces, sizes 10 and 20 remain; the one of size 30 names no source.
    EXPECT_EQ(root->getFont("two")->getSizes().size(), 2u); // the face without a source is skipped
    EXPECT_EQ(root->getFont("gone"), nullptr);
    EXPECT_EQ(root->getFont("sheet"), nullptr);
}

// The keys part ways here: those the widget knows set its own fields, and the rest, together with
// property attributes and items, end up in the map that Keeper copies.
TEST_F(Loader, WidgetKeysPropertiesAndItems) {
    gui::Widget* w = nullptr;
    const std::string out = load(
        std::string(skinHead) + "<widget class='Keeper' name='k' rect='1 2 30 40' anchor='r' visible='0' "
                                "enabled='0' tangible='1' colour='#102030' alpha='0.5' tip='hello' extra='x'>"
                                "<property a='1' b='2'/><item>zero</item><item text='one'/><item>two</item>"
                                "</widget>",
        gui::Root::LOAD_ALL, &w);
    Keeper* k = gui::Widget::cast<Keeper>(w);
    ASSERT_NE(k, nullptr) << out;
    EXPECT_EQ(root->getWidget<Keeper>("k"), k);
    EXPECT_FALSE(k->isVisible());
    EXPECT_FALSE(k->isEnabled());
    EXPECT_EQ(k->getTangible(), 1);
    // An alpha of 0.5 becomes 127, or 0x7F, since 0.5 * 255 = 127.5 is cut off and not rounded. It
    // is joined to the six-digit colour as the top byte.
    EXPECT_EQ(k->getColour(), 0x7F102030u);
    EXPECT_STREQ(k->getTip(), "hello");
    EXPECT_EQ(k->getAnchor(), 4);
    // Item text may be the element's content or its text attribute; both are stored under the
    // item's position, from 0. With three items, count is expected to read 2, the last position.
    // The get helper returns a std::string, so the comparison below is of contents and not of
    // addresses.
    for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{{"extra", "x"},
                                                                                     {"a", "1"},
                                                                                     {"b", "2"},
                                                                                     {"0", "zero"},
                                                                                     {"1", "one"},
                                                                                     {"2", "two"},
                                                                                     {"count", "2"}})
        EXPECT_EQ(k->get(key), value) << key;
}

// The fallback for an unregistered class depends on the template: without one it is Widget, with
// one it is the template's own class. A registered class that differs from the template's is
// obeyed, with a message.
TEST_F(Loader, UnknownClassesFallBackAndTemplatesGiveTheirClass) {
    gui::Widget* w = nullptr;
    std::string out =
        load(std::string(skinHead) + "<widget class='Nope' name='plain'/>", gui::Root::LOAD_ALL, &w);
    EXPECT_NE(out.find("Error: Widget type Nope not registered. Using Widget as fallback\n"),
              std::string::npos);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->typeName(), "Widget");

    // The template has to come before the widgets that name it. Its child _text turns into a part,
    // which is why b1 has one part below without listing a child.
    out = load("<template name='btn' class='Button' caption='Go' rect='0 0 50 20'>"
               "<widget class='Label' name='_text'/></template>"
               "<widget template='btn' class='Nope' name='b1' rect='5 6'/>"
               "<widget template='btn' class='Label' name='l1'/>"
               "<widget template='missing'/>",
               gui::Root::LOAD_ALL, &w);
    EXPECT_NE(out.find("Error: Widget type Nope not registered. Using Button as fallback\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Changing type Button -> Label\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: Can't find template 'missing'\n"), std::string::npos) << out;
    gui::Button* b = root->getWidget<gui::Button>("b1");
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->isTemplatePart());
    // The rect "5 6" is applied over the template's 0 0 50 20: x and y are taken, the width after
    // them is zeroed, and the height 20 is left from the template.
    EXPECT_EQ(b->getRect(), Rect(5, 6, 0, 20)); // takes the rect's size when it has one
    // b1 gives no caption of its own, so this text shows that template properties reach the copy.
    EXPECT_STREQ(b->getCaption(), "Go");
    EXPECT_EQ(b->getPartCount(), 1);
    EXPECT_NE(root->getWidget<gui::Label>("l1"), nullptr);
}

TEST_F(Loader, MessagesForMissingSkinsLayoutsAndNames) {
    // No default skin is loaded first, unlike in the other widget tests. The label therefore gets
    // two lines, one for the name that was not found and one for ending up without a skin.
    const std::string out = load("<widget class='Label' skin='nothing' name='n'/>"
                                 "<widget layout='Spiral'/>"
                                 "<template class='Label'/>");
    EXPECT_NE(out.find("Error: Skin nothing undefined for Label 'n'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: widget 'n' [Label] has no skin\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: Layout 'Spiral' undefined\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: Template has no name\n"), std::string::npos) << out;
}

// One file is loaded with different flags into the same root, so each step depends on what the
// former ones left: first the template alone, then the skin and widget, then two loads with
// definitions whose names are already taken.
TEST_F(Loader, LoadFlagsSelectElementsAndReloadKeepsFirstDefinitions) {
    const std::string file = "<skin name='default'><font size='11'/></skin>"
                             "<template name='t' class='Label' caption='first'/>"
                             "<widget name='w'/>";
    load(file, gui::Root::LOAD_TEMPLATES);
    EXPECT_EQ(root->getSkin("default"), nullptr);
    EXPECT_NE(root->getTemplate("t"), nullptr);
    EXPECT_EQ(top()->getChildCount(), 0u);
    // The template exists since the load above and is kept, while the skin and the widget are made
    // now.
    load(file, keep);
    gui::Skin* skin = root->getSkin("default");
    gui::Widget* tmpl = root->getTemplate("t");
    ASSERT_NE(skin, nullptr);
    load("<skin name='default'><font size='30'/></skin><template name='t' class='Label' caption='second'/>"
         "<widget name='w2'/>",
         keep);
    EXPECT_EQ(root->getSkin("default"), skin);
    EXPECT_EQ(skin->fontSize, 11);
    EXPECT_EQ(root->getTemplate("t"), tmpl);
    EXPECT_EQ(top()->getChildCount(), 2u); // widgets are built again
    const std::string out = load("<template name='t' class='Label' caption='third'/>",
                                 gui::Root::LOAD_TEMPLATES | gui::Root::LOAD_REPLACE);
    EXPECT_NE(out.find("Replacing template t\n"), std::string::npos);
    // The template is fetched anew by name; tmpl was read before the replacement and should not be
    // used after it.
    EXPECT_STREQ(gui::Widget::cast<gui::Label>(root->getTemplate("t"))->getCaption(), "third");
}

TEST_F(Loader, DesignContainerAdaptsAnchoredWidgetsAndIsDeleted) {
    // The root is 200 x 100; the file is designed for 100 x 50.
    gui::Widget* w = nullptr;
    // Calls loadFile directly because the design size belongs on the gui element, which load
    // writes without attributes.
    loadFile(std::string("<gui width='100' height='50'>") + skinHead +
                 "<widget name='right' rect='80 0 20 10' anchor='r'/><widget name='fixed' rect='0 0 10 "
                 "10'/></gui>",
             gui::Root::LOAD_ALL, &w);
    ASSERT_NE(w, nullptr);
    // The widgets hang directly under the top widget, and the count of 2 leaves no room for the
    // container. The pointer the load returned must be one of those that outlive it.
    EXPECT_EQ(w->getParent(), top());
    EXPECT_EQ(top()->getChildCount(), 2u);
    // In the design the widget ends at 80 + 20 = 100, right at the edge. Anchored to the right, it
    // keeps that distance of 0 in a root 200 wide: x = 200 - 20 = 180. The widget without an
    // anchor keeps its place.
    EXPECT_EQ(root->getWidget<gui::Widget>("right")->getRect(), Rect(180, 0, 20, 10));
    EXPECT_EQ(root->getWidget<gui::Widget>("fixed")->getRect(), Rect(0, 0, 10, 10));
}

TEST_F(Loader, IconListsAndTheirReplacement) {
    load("<iconlist name='icons'><icon name='a'/><icon name='b' rect='16 0 8 8'/><image "
         "file='nope.png'/></iconlist>");
    gui::IconList* list = root->getIconList("icons");
    ASSERT_NE(list, nullptr);
    // The image can't be loaded, yet the two icons before it are kept with their rectangles.
    EXPECT_EQ(list->getCount(), 2);
    EXPECT_EQ(list->getRect(1), Rect(16, 0, 8, 8));
    load("<iconlist name='icons'><icon name='b' rect='1 1 1 1'/><icon name='c'/></iconlist>",
         gui::Root::LOAD_ICONS | gui::Root::LOAD_REPLACE);
    // Unlike a replaced skin, a replaced list is merged: b is updated at its old index 1, c is
    // appended, and a stays although the second file leaves it out. That makes 3 icons.
    EXPECT_EQ(root->getIconList("icons"), list);
    EXPECT_EQ(list->getCount(), 3);
    EXPECT_EQ(list->getRect(1), Rect(1, 1, 1, 1));
}

// The texts break off inside a tag, an attribute or an open element. The test passes when each
// call returns; what is printed or built is not compared.
TEST_F(Loader, BrokenTextLoadsWhatItCan) {
    for (const char* text :
         {"", "<gui", "<gui><widget rect='1 2'", "<gui><skin name='x'><state name=", "not xml",
          "<gui><widget><widget><widget class='Label' caption='a'/></widget>"}) {
        test::captureOutput();
        root->loadString(text, nullptr, gui::Root::LOAD_ALL);
        // The text is dropped, but the call is needed to end this capture before the next one
        // begins.
        test::capturedOutput();
    }
    SUCCEED();
}

// Loads the real data file, so it guards against edits there as much as against changes in the
// loader. The names checked below must stay in the file.
TEST_F(Loader, TheGameFileLoadsWithoutErrors) {
    test::captureOutput();
    root->load(TEST_DATA_DIR "/../../data/gui.xml", nullptr, gui::Root::LOAD_ALL);
    const std::string out = test::capturedOutput();
    // Only these two words fail the load. A line such as the warning about a font family that is
    // not installed passes, so the result doesn't hang on the fonts of the machine.
    EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
    EXPECT_EQ(out.find("Failed"), std::string::npos) << out;
    EXPECT_NE(root->getSkin("default"), nullptr);
    for (const char* t : {"label", "button", "checkbox", "textbox"})
        EXPECT_NE(root->getTemplate(t), nullptr) << t;
    EXPECT_NE(root->getFont("sans"), nullptr);
    gui::Widget* dialogue = root->getWidget<gui::Widget>("dialogue");
    ASSERT_NE(dialogue, nullptr);
    EXPECT_FALSE(dialogue->isVisible());
    EXPECT_NE(dialogue->getWidget<gui::Label>("text"), nullptr);
    // Stops here when there are too few children, since the lines after this reach for index 2.
    ASSERT_GE(dialogue->getChildCount(), 3u);
    EXPECT_NE(dialogue->getWidget<gui::Label>(2), nullptr);
    EXPECT_EQ(dialogue->getWidget<gui::Label>(2)->getSkin()->getStateCount(), 8);
    gui::Label* label = root->create<gui::Label>("label");
    ASSERT_NE(label, nullptr);
    // The label was made from its template and not added to a parent, so the test deletes it
    // itself.
    delete label;
}

} // namespace

namespace {

TEST_F(Loader, LoadWidgetBuildsTheFirstWidgetDetached) {
    // Added from code because loadWidget does not take skins from the file, as the check on
    // "ignored" shows further down.
    root->addSkin("default", new gui::Skin(1));
    // The process id keeps test processes that run at the same time from writing to the same file.
    const std::string path = testing::TempDir() + "loader_test_" + std::to_string(getpid()) + ".xml";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(
        "<gui><skin name='ignored'/><widget class='Label' name='one' caption='a'/><widget name='two'/></gui>",
        f);
    // Closing writes out what is still buffered; a load before this could see an empty file.
    fclose(f);
    // The widget comes back without a parent, so nothing in the tree will delete it and the
    // pointer here has to.
    std::unique_ptr<gui::Widget> w(root->loadWidget(path.c_str()));
    // Removed before the next ASSERT, which might otherwise leave the file behind.
    remove(path.c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->getName(), "one");
    EXPECT_EQ(w->getParent(), nullptr);
    EXPECT_FALSE(w->isTemplatePart());
    EXPECT_EQ(root->getSkin("ignored"), nullptr);
    EXPECT_EQ(root->loadWidget("no/such/file.xml"), nullptr);
    test::captureOutput();
    EXPECT_EQ(root->load("no/such/file.xml"), nullptr);
    // The capture began after the loadWidget call, so this is the output of load alone: the line
    // with the path and no further message.
    EXPECT_EQ(test::capturedOutput(), "Loading gui no/such/file.xml\n");
}

} // namespace

namespace {

// The widgets of a tree, parts included.
long long countAll(const gui::Widget* w) {
    // Counts the widget itself, then goes into parts and children separately, because iterating
    // over a widget yields its children but not its parts. The pointer must not be null.
    long long n = 1;
    for (int i = 0; i < w->getPartCount(); ++i) n += countAll(w->getPart(static_cast<unsigned>(i)));
    for (const gui::Widget* c : *w) n += countAll(c);
    return n;
}

// Gives an empty string when n is 0 or less.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(Loader, BombsLoadBoundedWithAnErrorAndTheRestOfTheFile) {
    // Templates seven levels deep of ten copies each, and one redefined 24 times as two
    // copies of itself: both would build millions of widgets.
    std::string levels = "<template name='t0'/>";
    // Level i holds ten copies of level i - 1, so t7 alone would stand for 10^7 copies of t0
    // besides the levels in between. The file itself stays at 70 widget elements.
    for (int i = 1; i <= 7; ++i)
        levels += "<template name='t" + std::to_string(i) + "'>" +
                  repeat("<widget template='t" + std::to_string(i - 1) + "'/>", 10) + "</template>";
    levels += "<widget template='t7'/>";
    // The plain first definition matters: each later one finds the one before it and puts two
    // copies inside a new widget, so the sizes run 1, 3, 7, 15 and would pass 33 million after 24
    // rounds.
    const std::string doubling =
        "<template name='a'/>" +
        repeat("<template name='a'><widget template='a'/><widget template='a'/></template>", 24) +
        "<widget template='a'/>";
    // Built from the constant, so changing the limit doesn't break the comparison.
    const std::string cap = "Error: A gui load may create " + std::to_string(gui::Root::MAX_LOAD_WIDGETS) +
                            " widgets; the rest are left out\n";
    struct Case {
        const char* what;
        std::string body;
        std::string error;
    };
    // Each file is small but asks for a huge result or a size out of range. The last asks for
    // 1,114,112 code points 2,000 times, 2,228,224,000 in all, which is more than a 32-bit signed
    // int can count.
    const Case cases[] = {
        {"seven levels of ten", levels, cap},
        {"a template doubling itself", doubling, cap},
        {"a huge font", "<font name='huge' size='20000' source='helvetica'/>",
         "Error: Font 'huge' size 20000 is not 1 to 4096\n"},
        {"a font of size 0", "<font name='none' size='0' source='helvetica'/>",
         "Error: Font 'none' size 0 is not 1 to 4096\n"},
        {"every code point 2,000 times",
         "<font name='all'><face size='12' source='helvetica'>" +
             repeat("<range start='0' end='1114111'/>", 2000) + "</face></font>",
         "Error: Font asks for more than 65536 glyphs; the rest are left out\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each case, so the skin "after" and the widgets counted below can't be
        // left over from the case before.
        root = std::make_unique<gui::Root>(200, 100);
        const std::string out = load(c.body + "<skin name='after'><state name='normal'/></skin>");
        EXPECT_NE(out.find(c.error), std::string::npos) << out;
        // Once each, and the rest of the file still loads.
        EXPECT_EQ(out.find(c.error), out.rfind(c.error)) << out;
        EXPECT_NE(root->getSkin("after"), nullptr);
        // The extra one is the root widget, which countAll includes though no load created it.
        EXPECT_LE(countAll(root->getRootWidget()), gui::Root::MAX_LOAD_WIDGETS + 1);
    }
    // The next load has a budget of its own.
    EXPECT_EQ(load("<widget name='next'/>").find("Error: A gui"), std::string::npos);
    EXPECT_NE(root->getWidget<gui::Widget>("next"), nullptr);
}

// Loads the same file again and again with replacing on and watches three things that could pile
// up: the widgets of a template, the textures of a font, and skins still in use.
TEST_F(Loader, ReloadsWithReplaceDoNotGrow) {
    // A template naming itself means this file's definition, which is not there yet.
    const std::string file =
        "<gui><font name='f' size='12' source='helvetica'/>"
        "<skin name='base'><font name='f'/><state name='normal'/></skin>"
        "<skin name='derived' inherit='base'/>"
        "<template name='a'><widget template='a'/><widget template='a'/></template></gui>";
    std::set<unsigned> textures;
    for (int i = 0; i < 20; ++i) {
        loadFile(file);
        ASSERT_NE(root->getTemplate("a"), nullptr);
        // Just the template itself, with no copies inside. Were the definition from the previous
        // load used, the count would go 1, 3, 7 and double with each reload.
        EXPECT_EQ(countAll(root->getTemplate("a")), 1) << "reload " << i;
        // The font the last load made is gone, and its texture goes to the next font: the
        // reloads take turns with two.
        ASSERT_NE(root->getFont("f"), nullptr);
        // The texture name is collected and not the font's address. More than two different names
        // over twenty loads would mean that old textures are not given back.
        textures.insert(root->getFont("f")->texture);
        EXPECT_TRUE(glIsTexture(root->getFont("f")->texture));
        EXPECT_LE(textures.size(), 2u) << "reload " << i;
    }
    // A widget drawing with a replaced skin keeps it, and with it the font, until it goes.
    auto* user = new gui::Widget(Rect(0, 0, 10, 10), root->getSkin("derived"));
    root->getRootWidget()->add(user);
    const gui::Skin* held = user->getSkin();
    // Taken before the reload, so the checks below look at the old font and not at the one now
    // registered as "f".
    const gui::Font* font = held->font;
    ASSERT_NE(font, nullptr);
    loadFile(file);
    EXPECT_NE(root->getSkin("derived"), held);
    // The root has let go of the old skin by now; the one user left is the widget.
    EXPECT_EQ(held->users.count(), 1);
    EXPECT_EQ(font->getNearestSize(12), 12);
    root->draw(Point(0, 0));
    // After this neither held nor font may be touched, as the widget was what kept them. The load
    // that follows checks that the root still works once they are gone.
    delete user;
    loadFile(file);
}

TEST_F(Loader, FailuresThatWereSilentPrintALine) {
    struct Case {
        const char* body;
        const char* line;
    };
    // The text of each case is searched for as a part of the output. The last one ends at the
    // opening quote because the substitute family differs between machines. In the third case both
    // the font and the skin fail, and the skin's line is the one looked for.
    for (const Case& c : {
             Case{"<font name='neg' size='-3' source='helvetica'/>",
                  "Error: Font 'neg' size -3 is not 1 to 4096\n"},
             Case{"<skin name='s'><font name='nosuch'/></skin>",
                  "Error: Font 'nosuch' not found for skin 's'\n"},
             Case{"<font name='bad' source='no/such/font.ttf'/><skin name='t'><font name='bad'/></skin>",
                  "Error: Font 'bad' not found for skin 't'\n"},
             Case{"<font name='odd' size='12' source='nosuchfamilyatall'/>",
                  "Warning: Font family 'nosuchfamilyatall' is not installed; using '"},
         }) {
        const std::string out = load(c.body);
        EXPECT_NE(out.find(c.line), std::string::npos) << c.body << "\n" << out;
    }
    // An installed family, or one fontconfig aliases to an installed face, prints nothing.
    EXPECT_EQ(load("<font name='h' size='12' source='helvetica'/>"), "Loading gui\n");
}

} // namespace
