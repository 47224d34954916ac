// The widget tree: parts and the client, lookups, names, focus, hover, skin states, drawing
// and cloning.

#include "support/capture.h"
#include "toolkit.h"

#include <gui/renderer.h>
#include <gui/skin.h>

#include <cmath>

using gui::Widget;

namespace {

// Makes a skinless widget marked as a template part. The mark is set before the widget reaches
// add(), because the parent files it among its parts or its ordinary children by that mark.
Widget* part(const char* name, const Rect& r = Rect()) {
    auto* w = new Widget(r, nullptr);
    w->setName(name);
    w->setTemplatePart(true);
    return w;
}

// The unmarked counterpart of part(): add() files these widgets as ordinary children. A null name
// leaves the widget unnamed.
Widget* plain(const char* name, const Rect& r = Rect()) {
    auto* w = new Widget(r, nullptr);
    w->setName(name);
    return w;
}

} // namespace

TEST_F(Toolkit, FreshWidgetDefaults) {
    Widget w(Rect(1, 2, 3, 4), nullptr);
    EXPECT_EQ(w.getFlags(), 0x000Fu);
    EXPECT_EQ(w.getColour(), 0xFFFFFFFFu);
    EXPECT_EQ(w.getAnchor(), 0);
    EXPECT_EQ(w.getClient(), &w);
    EXPECT_EQ(w.getTangible(), 3);
    EXPECT_EQ(w.getName(), nullptr);
    EXPECT_STREQ(w.typeName(), "Widget");
    // isType() accepts a base class as well as the exact one: a Probe is a Widget, but not the
    // other way round. cast() follows the same rule at run time and passes null through.
    EXPECT_TRUE(w.isType(Widget::staticTypeHash()));
    EXPECT_FALSE(w.isType(Probe::staticTypeHash()));
    Probe p(Rect(), nullptr);
    EXPECT_TRUE(p.isType(Widget::staticTypeHash()));
    EXPECT_NE(Probe::staticTypeHash(), Widget::staticTypeHash());
    EXPECT_EQ(Widget::cast<Probe>(&w), nullptr);
    EXPECT_EQ(Widget::cast<Probe>(static_cast<Widget*>(&p)), &p);
    EXPECT_EQ(Widget::cast<Probe>(nullptr), nullptr);
}

TEST_F(Toolkit, PartsStayInFrontOfOrdinaryChildren) {
    Widget* w = plain("w", Rect(0, 0, 50, 50));
    top()->add(w);
    w->add(part("p0"));
    w->add(part("p1"));
    Widget* a = plain("a");
    w->add(a);
    Widget* b = plain("b");
    // Index 0 means the first ordinary child, so b lands before a yet still behind p0 and p1.
    w->add(b, 0);
    EXPECT_EQ(w->getPartCount(), 2);
    EXPECT_EQ(w->getChildCount(), 2u);
    EXPECT_EQ(w->getChild(0), b);
    EXPECT_EQ(w->getChild(1), a);
    EXPECT_EQ(w->getChild(2), nullptr);
    EXPECT_STREQ(w->getPart(0)->getName(), "p0");
    EXPECT_EQ(w->getPart(2), nullptr);
    // getIndex() counts within the widget's own group. b reports 0 although two parts precede it,
    // and p1, the second part, reports the same 1 as a.
    EXPECT_EQ(b->getIndex(), 0);
    EXPECT_EQ(a->getIndex(), 1);
    EXPECT_EQ(w->getPart(1)->getIndex(), 1);
    std::vector<Widget*> seen(w->begin(), w->end());
    EXPECT_EQ(seen, (std::vector<Widget*>{b, a}));

    // A part added past the parts goes to the end of the parts.
    Widget* p2 = part("p2");
    w->add(p2, 10);
    EXPECT_EQ(w->getPart(2), p2);
    EXPECT_EQ(w->getChild(0), b);

    // clear() takes out the ordinary children and returns how many there were, 2 here; the three
    // parts stay.
    EXPECT_EQ(w->clear(), 2);
    EXPECT_EQ(w->getChildCount(), 0u);
    EXPECT_EQ(w->getPartCount(), 3);
}

TEST_F(Toolkit, AddingMovesAChildAndKeepsItsPlace) {
    Widget* first = plain("first", Rect(0, 0, 50, 50));
    Widget* second = plain("second", Rect(60, 0, 50, 50));
    top()->add(first);
    top()->add(second);
    Widget* c = plain("c", Rect(7, 8, 5, 5));
    first->add(c);
    // No remove() is needed first, as add() takes c out of its old parent by itself. The position
    // stays (7, 8) relative to the parent, so under second, which sits at x 60, the transform's tx
    // becomes 60 + 7 = 67.
    second->add(c);
    EXPECT_EQ(first->getChildCount(), 0u);
    EXPECT_EQ(c->getParent(), second);
    EXPECT_EQ(c->getPosition(), Point(7, 8));
    EXPECT_FLOAT_EQ(c->getTransform().tx, 67);
    EXPECT_EQ(root->getWidget<Widget>("c"), c);
    EXPECT_TRUE(second->remove(c));
    // remove() answers whether the widget was a child, so the repeat gives false. A removed widget
    // is the caller's again, hence the delete at the end.
    EXPECT_FALSE(second->remove(c));
    EXPECT_EQ(c->getRoot(), nullptr);
    EXPECT_EQ(root->getWidget<Widget>("c"), nullptr);
    delete c;
}

TEST_F(Toolkit, ClientPartReceivesChildren) {
    Widget* w = plain("w", Rect(0, 0, 100, 100));
    Widget* frame = part("_frame", Rect(0, 0, 100, 100));
    Widget* inner = part("_client", Rect(5, 5, 90, 90));
    frame->add(inner);
    w->add(frame);
    // The client is found by the name _client even below another part: inner is a child of frame,
    // not of w. Children added to w after this go into inner.
    w->initialise(root.get(), gui::PropertyMap());
    EXPECT_EQ(w->getClient(), inner);
    top()->add(w);
    Widget* c = plain("c", Rect(1, 1, 10, 10));
    w->add(c);
    EXPECT_EQ(w->getChild(0), c);
    EXPECT_EQ(w->getChildCount(), 1u);
    // getParent(true) gives the real parent, here the client part, while the plain call goes up to
    // the widget that owns the parts. For inner, a part itself, the plain call gives its direct
    // parent.
    EXPECT_EQ(c->getParent(true), inner);
    EXPECT_EQ(c->getParent(), w);
    EXPECT_EQ(inner->getParent(), frame);
    EXPECT_EQ(w->getClientRect(), Rect(5, 5, 90, 90));
    EXPECT_EQ(w->findPart("_client"), inner);
    // findWidget() passes over the part itself but still reaches c, which lives inside it.
    EXPECT_EQ(w->findWidget("_client"), nullptr);
    EXPECT_EQ(w->findWidget("c"), c);
    c->removeFromParent();
    EXPECT_EQ(w->getChildCount(), 0u);
    delete c;
}

TEST_F(Toolkit, FindWidgetIsBreadthFirstAndSkipsParts) {
    // a -> a1 -> deep("x"); b -> x: the shallower x in the later branch wins.
    Widget* a = plain("a");
    Widget* b = plain("b");
    top()->add(a);
    top()->add(b);
    Widget* a1 = plain("a1");
    a->add(a1);
    Widget* deep = plain("x");
    a1->add(deep);
    Widget* shallow = plain("x");
    b->add(shallow);
    b->add(part("p"));
    EXPECT_EQ(top()->findWidget("x"), shallow);
    EXPECT_EQ(top()->findWidget("p"), nullptr);
    EXPECT_EQ(b->findPart("p"), b->getPart(0));
    EXPECT_EQ(top()->findWidget("nothing"), nullptr);
    EXPECT_EQ(a->findWidget("a"), nullptr); // not the widget itself
    // A typed lookup also checks the class: the name x is known, but both widgets bearing it are
    // plain, so asking for a Probe gives null.
    EXPECT_EQ(root->getWidget<Probe>("x"), nullptr);
}

TEST_F(Toolkit, NamesInTheRootsMap) {
    Widget* first = plain(nullptr);
    Widget* second = plain(nullptr);
    top()->add(first);
    top()->add(second);
    first->setName("a");
    second->setName("a");
    EXPECT_EQ(root->getWidget<Widget>("a"), second);
    // The entry for "a" belongs to second by now, so renaming first must leave it alone rather
    // than erase whatever stands under its old name.
    first->setName("b");
    EXPECT_EQ(root->getWidget<Widget>("a"), second);
    EXPECT_EQ(root->getWidget<Widget>("b"), first);
    // An empty name counts as no name: it is stored as null and the map entry goes with it.
    second->setName("");
    EXPECT_EQ(second->getName(), nullptr);
    EXPECT_EQ(root->getWidget<Widget>("a"), nullptr);
    // Names given before attachment enter the map with it; parts never do.
    Widget* later = plain("later");
    later->add(part("hidden"));
    top()->add(later);
    EXPECT_EQ(root->getWidget<Widget>("later"), later);
    EXPECT_EQ(root->getWidget<Widget>("hidden"), nullptr);
}

TEST_F(Toolkit, FocusMovesWithEventsInOrder) {
    Probe* a = probe("A", Rect(0, 0, 10, 10));
    Probe* b = probe("B", Rect(20, 0, 10, 10));
    a->eventLostFocus = [&](Widget*) { trace.push_back("A lost"); };
    b->eventGainedFocus = [&](Widget*) { trace.push_back("B gained"); };
    a->setFocus();
    // Throws away the entries of the first setFocus(), so the next check sees just the repeated
    // call, which must do nothing.
    take();
    a->setFocus();
    EXPECT_EQ(take(), Trace{});
    b->setFocus();
    // The loser is done before the gainer starts, and on each side the Probe's own entry comes
    // before that of the event handler bound above.
    EXPECT_EQ(take(), (Trace{"A lose", "A lost", "B focus", "B gained"}));
    EXPECT_TRUE(b->hasFocus());
    EXPECT_FALSE(a->hasFocus());
}

TEST_F(Toolkit, HidingTheFocusedWidgetsParentFocusesTheRootWidget) {
    Widget* panel = plain("panel", Rect(0, 0, 50, 50));
    top()->add(panel);
    Probe* a = probe("A", Rect(0, 0, 10, 10), panel);
    a->setFocus();
    // The hidden widget is the parent, not the focused one, so hiding has to look for the focus
    // further down. Focus then passes to the root widget and is not left null.
    panel->setVisible(false);
    EXPECT_EQ(root->getFocusedWidget(), top());
}

TEST_F(Toolkit, PartFocusAndHoverCountForTheOwner) {
    Widget* w = plain("w", Rect(0, 0, 50, 50));
    Widget* p = part("_p", Rect(0, 0, 10, 10));
    w->add(p);
    top()->add(w);
    p->setFocus();
    EXPECT_TRUE(w->hasFocus());
    EXPECT_TRUE(w->partHasFocus());
    p->setHovered();
    EXPECT_TRUE(w->isHovered());
    // Focus and hover sit on p, not on w itself. The root has to drop both pointers when the
    // subtree leaves, or they would dangle after the delete below.
    w->removeFromParent();
    EXPECT_EQ(root->getFocusedWidget(), nullptr);
    EXPECT_EQ(root->getHoveredWidget(), nullptr);
    delete w;
}

TEST_F(Toolkit, SkinStates) {
    Widget* button = plain("button", Rect(10, 10, 50, 20));
    top()->add(button);
    Widget* label = plain("label", Rect(0, 0, 10, 10));
    button->add(label);
    label->setInheritState(true);
    EXPECT_EQ(button->getSkinState(), 0);
    button->setHovered();
    EXPECT_EQ(button->getSkinState(), 1);
    EXPECT_EQ(label->getSkinState(), 1); // the button's state, not its own 0
    // The point is (10, 5) within the button, past the label's columns 0 to 9, so the button stays
    // the hovered widget.
    root->mouseEvent(Point(20, 15), 1, 0);
    EXPECT_EQ(root->getHoveredWidget(), button);
    EXPECT_EQ(button->getSkinState(), 2);
    // Disabled (3) outranks pressed (2), and selection adds 4 to either: 3 + 4 = 7. Once enabled
    // again the button is still held down, so it and the label that inherits from it show 2 + 4 =
    // 6.
    button->setEnabled(false);
    EXPECT_EQ(button->getSkinState(), 3);
    button->setSelected(true);
    EXPECT_EQ(button->getSkinState(), 7);
    button->setEnabled(true);
    EXPECT_EQ(label->getSkinState(), 6);
    top()->setEnabled(false); // a disabled ancestor
    EXPECT_EQ(button->getSkinState(), 7);
}

TEST_F(Toolkit, MixColourAndAlpha) {
    struct Case {
        unsigned flags, expected;
    };
    // Flag 0x100 takes the colour from the second argument and 0x200 takes its alpha. The alpha is
    // replaced, not multiplied: 0x80 scaled by 0x40 would give about 0x20, not 0x40.
    for (const Case& c : {Case{0, 0x80112233u}, Case{0x100, 0x80AABBCCu}, Case{0x200, 0x40112233u},
                          Case{0x300, 0x40AABBCCu}}) {
        EXPECT_EQ(gui::mixColour(0x80112233u, 0x40AABBCCu, c.flags), c.expected) << c.flags;
    }
    Widget w(Rect(), nullptr);
    struct Alpha {
        float alpha;
        unsigned byte;
    };
    // 0.5 * 255 = 127.5 is cut to 127, not rounded. Values outside 0 to 1 are clamped, and NaN,
    // which compares false with everything, has to end at 0 too.
    for (const Alpha& a : {Alpha{0.5f, 127}, Alpha{2, 255}, Alpha{-1, 0}, Alpha{std::nanf(""), 0}}) {
        w.setAlpha(a.alpha);
        EXPECT_EQ(w.getColour() >> 24, a.byte) << a.alpha;
    }
    w.setColour(0x123456, 1);
    EXPECT_EQ(w.getColour(), 0xFF123456u);
    EXPECT_EQ(w.getFlags() & 0x300u, 0x300u);
}

TEST_F(Toolkit, SetSkinFollowsPartsThatShareIt) {
    // Declared before w, so the skins are destroyed after the widget that points at them.
    gui::Skin a, b, other;
    Widget w(Rect(), &a);
    Widget* same = part("same");
    same->setSkin(&a);
    Widget* different = part("different");
    different->setSkin(&other);
    w.add(same);
    w.add(different);
    w.setSkin(&b);
    EXPECT_EQ(w.getSkin(), &b);
    EXPECT_EQ(same->getSkin(), &b);
    EXPECT_EQ(different->getSkin(), &other);
}

TEST_F(Toolkit, WidgetsCountTheirSkinAndOutliveOneTheirCallerFreed) {
    std::unique_ptr<gui::Skin> skin = root->getRenderer()->createDefaultSkin(0xFF808080u, 0xFF202020u);
    gui::Skin other;
    auto* a = new Widget(Rect(0, 0, 10, 10), skin.get());
    auto* b = new Widget(Rect(0, 0, 10, 10), skin.get());
    top()->add(a);
    top()->add(b);
    // The clone is in no tree but still counts as a user of the skin, which makes three with a and
    // b.
    std::unique_ptr<Widget> detached(a->clone(nullptr));
    EXPECT_EQ(skin->users.count(), 3);
    b->setSkin(&other);
    EXPECT_EQ(skin->users.count(), 2);
    EXPECT_EQ(other.users.count(), 1);
    // A copied skin starts at 0 users, since the widgets still point at the original.
    gui::Skin copy(*skin);
    EXPECT_EQ(copy.users.count(), 0);

    // The caller frees its skin first: re-skinning and deleting the widgets after must not
    // write into it (AddressSanitizer aborts on any such write).
    skin.reset();
    a->setSkin(&other);
    EXPECT_EQ(other.users.count(), 2);
    // This clone still holds the freed skin, whereas a has just moved off it, so both ways of
    // letting go are covered.
    detached.reset();
    delete a;
    delete b;
    EXPECT_EQ(other.users.count(), 0);
}

TEST_F(Toolkit, EmptyWidgetDrawsNothingChildrenIncluded) {
    auto* skin = new gui::Skin();
    skin->image = 0;
    root->addSkin("s", skin);
    // The box has no height but its child measures 10 by 10. Zero vertices therefore shows that
    // drawing stops at an empty widget and does not go on to its children.
    Widget* box = new Widget(Rect(0, 0, 50, 0), skin);
    top()->add(box);
    box->add(new Widget(Rect(0, 0, 10, 10), skin));
    root->draw(Point(0, 0));
    EXPECT_EQ(root->getRenderer()->getLastFrameStats().vertices, 0);
    box->setSize(50, 20);
    root->draw(Point(0, 0));
    EXPECT_GT(root->getRenderer()->getLastFrameStats().vertices, 0);
}

TEST_F(Toolkit, CloneCopiesTheTreeAndBindsItsOwnClient) {
    Widget w(Rect(1, 2, 30, 40), nullptr);
    w.add(part("_client", Rect(2, 2, 20, 20)));
    w.initialise(root.get(), gui::PropertyMap());
    w.setAnchor("lr");
    w.setName("orig");
    w.setColour(0x00FF00, 0.5f);
    std::unique_ptr<Widget> copy(w.clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getRect(), w.getRect());
    EXPECT_EQ(copy->getAnchor(), 0x05);
    EXPECT_STREQ(copy->getName(), "orig");
    EXPECT_EQ(copy->getColour(), w.getColour());
    EXPECT_EQ(copy->getPartCount(), 1);
    // The copy must use its own _client part. Had the pointer been copied, children added to the
    // copy would end up in the original.
    EXPECT_EQ(copy->getClient(), copy->getPart(0));
    EXPECT_NE(copy->getClient(), w.getClient());
    EXPECT_FALSE(copy->isLayoutSuspended());

    test::captureOutput();
    // An unregistered type name gives an error line and a plain Widget, not null. A registered
    // one, as below, changes the class of the copy.
    std::unique_ptr<Widget> fallback(w.clone("NoSuchType"));
    EXPECT_EQ(test::capturedOutput(), "Error: Widget type NoSuchType not registered\n");
    ASSERT_TRUE(fallback);
    EXPECT_STREQ(fallback->typeName(), "Widget");
    std::unique_ptr<Widget> asProbe(w.clone("Probe"));
    EXPECT_NE(Widget::cast<Probe>(asProbe.get()), nullptr);
}

TEST_F(Toolkit, TypedLookups) {
    Widget* w = plain("w", Rect(0, 0, 50, 50));
    top()->add(w);
    auto* p = new Probe(Rect(0, 0, 10, 10), "p", &trace);
    w->add(p);
    w->add(plain("q"));
    Widget* part0 = part("_part");
    w->add(part0);
    EXPECT_EQ(w->getWidget<Probe>("p"), p);
    EXPECT_EQ(w->getWidget<Probe>("q"), nullptr);
    EXPECT_EQ(w->getWidget<Widget>("q"), w->getChild(1));
    EXPECT_EQ(w->getWidget<Probe>(0), p);
    // Child 1 exists but is a plain widget, so the class check gives null; -1 gives null for want
    // of such a child.
    EXPECT_EQ(w->getWidget<Probe>(1), nullptr);
    EXPECT_EQ(w->getWidget<Probe>(-1), nullptr);
    EXPECT_EQ(w->getPart<Widget>("_part"), part0);
    EXPECT_EQ(w->getPart<Probe>("_part"), nullptr);
    EXPECT_EQ(root->getWidget<Probe>("p"), p);
    test::captureOutput();
    Widget* made = w->createChild<Probe>("missing");
    EXPECT_EQ(test::capturedOutput(), "Error: widget template missing not found\n");
    EXPECT_EQ(made, nullptr);
    Widget detached(Rect(), nullptr);
    // Without a root there is nowhere to look up a template, so the result is null.
    EXPECT_EQ(detached.createChild<Widget>("any"), nullptr);
    // A widget without a parent reports 0 as well, so 0 alone does not prove that it is a first
    // child.
    EXPECT_EQ(detached.getIndex(), 0);
}
