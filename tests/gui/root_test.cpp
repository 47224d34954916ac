// The Root: pointer, wheel and key dispatch with hover, capture and focus; templates;
// registries; handlers that delete widgets.

#include "support/capture.h"
#include "toolkit.h"

#include <gui/renderer.h>
#include <gui/skin.h>

#include <algorithm>
#include <cstring>
#include <functional>

using gui::Widget;

namespace {

// Two probes side by side: A at (10, 10), B at (50, 10), both 20 x 20.
class RootEvents : public Toolkit {
protected:
    void SetUp() override {
        Toolkit::SetUp();
        // A fatal assertion in the base ends just the base's function, not this one; without the
        // check the probes would be added to a fixture that is half set up.
        if (HasFatalFailure()) return;
        a = probe("A", Rect(10, 10, 20, 20));
        b = probe("B", Rect(50, 10, 20, 20));
        for (Probe* p : {a, b}) {
            const std::string n = p->getName();
            p->eventMouseDown = [this, n](Widget*, const Point& at, int m) {
                trace.push_back(n + " down " + std::to_string(at.x) + "," + std::to_string(at.y) + " " +
                                std::to_string(m));
            };
            p->eventMouseUp = [this, n](Widget*, const Point&, int m) {
                trace.push_back(n + " up " + std::to_string(m));
            };
        }
    }
    // Hands the root one complete pointer state. The root compares it with the previous call, so a
    // press is a call with the button bit set after one without it, and a release is the reverse.
    void move(int x, int y, unsigned buttons = 0, int wheel = 0) {
        root->mouseEvent(Point(x, y), buttons, wheel);
    }

    Probe* a = nullptr;
    Probe* b = nullptr;
};

} // namespace

// Move lines give the previous and the new position in the probe's own coordinates. The pointer
// starts at (0, 0), which is -10,-10 seen from A. When the hover changes, the old widget still
// gets the move that leaves it, then its exit; after that the new one gets enter and the same
// move, for B from 15 - 50 = -35 to 55 - 50 = 5.
TEST_F(RootEvents, MovingFromAToB) {
    move(15, 15);
    EXPECT_EQ(take(), (Trace{"A enter", "A move -10,-10>5,5 b0"}));
    move(55, 15);
    EXPECT_EQ(take(), (Trace{"A move 5,5>45,5 b0", "A exit", "B enter", "B move -35,5>5,5 b0"}));
    EXPECT_EQ(root->getHoveredWidget(), b);
    // Exactly on B's far edge still hits it.
    move(70, 30);
    EXPECT_EQ(take(), (Trace{"B move 5,5>20,20 b0"}));
    move(71, 30);
    EXPECT_EQ(take(), (Trace{"B move 20,20>21,20 b0", "B exit"}));
    EXPECT_EQ(root->getHoveredWidget(), nullptr);
}

TEST_F(RootEvents, PressFocusesAndDelivers) {
    move(55, 15);
    take();
    // The focus line comes first, so the focus has moved by the time the down handler runs. In the
    // button line, p is the mask of buttons just pressed and r the mask of those just released.
    move(55, 15, 1);
    EXPECT_EQ(take(), (Trace{"B focus", "B button 5,5 p1 r0", "B down 5,5 1"}));
    EXPECT_EQ(root->getFocusedWidget(), b);
    move(55, 15, 0);
    EXPECT_EQ(take(), (Trace{"B button 5,5 p0 r1", "B up 1"}));
    EXPECT_EQ(root->getHoveredWidget(), b);
}

TEST_F(RootEvents, DragOutAndReleaseOverNothing) {
    move(55, 15);
    move(55, 15, 1);
    take();
    // B has captured the pointer: moves go on reaching it in its own coordinates, here 150 - 50 =
    // 100 and 80 - 10 = 70, far outside its 20 x 20.
    move(150, 80, 1);
    EXPECT_EQ(take(), (Trace{"B move 5,5>100,70 b1"}));
    EXPECT_EQ(root->getHoveredWidget(), b); // kept while the button is held
    move(150, 80, 0);
    EXPECT_EQ(take(), (Trace{"B button 100,70 p0 r1", "B up 1", "B exit"}));
    EXPECT_EQ(root->getHoveredWidget(), nullptr);
}

TEST_F(RootEvents, DragFromAOntoBAndRelease) {
    move(15, 15);
    move(15, 15, 1);
    take();
    move(55, 15, 1);
    EXPECT_EQ(take(), (Trace{"A move 5,5>45,5 b1"}));
    // A held the capture, so it gets the release first, and then the hover passes to B. The
    // pointer has not moved, so B's move has equal ends. B also gets the button release, though
    // its up delegate stays silent, as B did not take the press.
    move(55, 15, 0);
    EXPECT_EQ(take(), (Trace{"A button 45,5 p0 r1", "A up 1", "A exit", "B enter", "B move 5,5>5,5 b0",
                             "B button 5,5 p0 r1"}));
    EXPECT_EQ(root->getHoveredWidget(), b);
}

TEST_F(RootEvents, PressOnEmptySpaceClearsTheFocus) {
    a->eventLostFocus = [this](Widget*) { trace.push_back("A lost"); };
    move(15, 15);
    move(15, 15, 1);
    move(15, 15, 0);
    // With no button held this empties the hover, but A keeps the focus until the press that
    // follows.
    move(150, 80);
    take();
    move(150, 80, 1);
    EXPECT_EQ(take(), (Trace{"A lose", "A lost"}));
    EXPECT_EQ(root->getFocusedWidget(), nullptr);
}

TEST_F(RootEvents, WheelBubblesAndStops) {
    Probe* outer = probe("O", Rect(100, 10, 80, 80));
    Probe* inner = probe("I", Rect(10, 10, 20, 20), outer);
    outer->takesWheel = true;
    move(115, 25);
    take();
    move(115, 25, 0, 1);
    EXPECT_EQ(take(), (Trace{"I wheel 1", "O wheel 1"}));
    EXPECT_TRUE(root->isWheelHandled());
    // Nothing takes it: up to the root widget, unhandled.
    outer->takesWheel = false;
    move(115, 25, 0, -1);
    EXPECT_EQ(take(), (Trace{"I wheel -1", "O wheel -1"}));
    EXPECT_FALSE(root->isWheelHandled());
    // A disabled widget on the way consumes it.
    outer->setEnabled(false);
    move(115, 25, 0, 2);
    EXPECT_EQ(take(), (Trace{"I wheel 2"}));
    EXPECT_TRUE(root->isWheelHandled());
    // A wheel value of 0 leaves the flag alone.
    move(116, 25, 0, 0);
    EXPECT_TRUE(root->isWheelHandled());
    // A bound delegate counts as handling it.
    inner->eventMouseWheel = [this](Widget*, int d) { trace.push_back("I delegate " + std::to_string(d)); };
    take();
    move(116, 25, 0, 3);
    EXPECT_EQ(take(), (Trace{"I wheel 3", "I delegate 3"}));
    // Over nothing, unhandled.
    move(195, 95, 0, 1);
    EXPECT_FALSE(root->isWheelHandled());
}

TEST_F(RootEvents, KeysGoToTheEnabledFocus) {
    int keys = 0;
    a->eventKey = [&](Widget*, int key, uint16_t c, int mods) {
        ++keys;
        EXPECT_EQ(key, 30);
        EXPECT_EQ(c, 'a');
        EXPECT_EQ(mods, 6);
    };
    a->setFocus();
    take();
    root->setModifierKeys(0x100, false, true, false);
    EXPECT_EQ(root->getModifiers(), 4);
    root->setModifiers(6);
    root->keyEvent(30, 'a');
    EXPECT_EQ(take(), (Trace{"A key 30 97 6"}));
    EXPECT_EQ(keys, 1);
    a->setEnabled(false);
    root->keyEvent(30, 'a');
    EXPECT_EQ(take(), Trace{});
    EXPECT_EQ(keys, 1);
}

// Entering works the same for a disabled widget, including the one move that comes with the enter.
// The second move and the button leave no line, yet the press still gives A the focus.
TEST_F(RootEvents, DisabledHoverGetsEnterAndExitOnly) {
    a->setEnabled(false);
    move(15, 15);
    move(16, 15);
    move(16, 15, 1);
    EXPECT_EQ(take(), (Trace{"A enter", "A move -10,-10>5,5 b0", "A focus"}));
}

// The second call repeats the same position. The hover is looked up again because adding C marked
// the tree as changed, and C's move has equal ends since 150 - 140 = 10 both times.
TEST_F(RootEvents, WidgetAppearingUnderAStillPointerTakesTheHover) {
    move(150, 80);
    take();
    probe("C", Rect(140, 70, 20, 20));
    move(150, 80);
    EXPECT_EQ(take(), (Trace{"C enter", "C move 10,10>10,10 b0"}));
}

TEST_F(Toolkit, NoHitTestWithoutMoveOrTreeChange) {
    EXPECT_FALSE(root->isTreeChanged());
    root->mouseEvent(Point(0, 0), 0, 0);
    EXPECT_EQ(root->getHoveredWidget(), nullptr);
    probe("P", Rect(0, 0, 5, 5));
    EXPECT_TRUE(root->isTreeChanged());
}

namespace {

// Draws and maps its content at twice the size, as a scaled container does.
class Doubler : public Widget {
public:
    using Widget::Widget;
    // The base call must come first, as it computes the transform whose scale is then overwritten.
    // The children's transforms build on this one, so they are updated last, when the scale is in
    // place.
    void updateTransform() override {
        Widget::updateTransform();
        transform.a = transform.d = 2;
        updateChildTransforms();
    }
};

} // namespace

TEST_F(Toolkit, PositionsEnterAScaledWidgetByTheInverse) {
    auto* scaled = new Doubler(Rect(0, 0, 200, 100), nullptr);
    top()->add(scaled);
    probe("C", Rect(10, 10, 20, 20), scaled);
    // C's transform: scale 2, translation (20, 20). (25, 27) maps to (2.5, 3.5), rounded half up.
    root->mouseEvent(Point(25, 27), 0, 0);
    EXPECT_EQ(take(), (Trace{"C enter", "C move -10,-10>3,4 b0"}));
    // Halves go up below zero too: (17 - 20) / 2 = -1.5 becomes -1, not -2, while (18 - 20) / 2 is
    // exactly -1.
    root->mouseEvent(Point(18, 17), 0, 0);
    EXPECT_EQ(take(), (Trace{"C move 3,4>-1,-1 b0"}));
}

// Handlers delete widgets: each case runs under the sanitizers without touching freed memory.
TEST_F(RootEvents, PressHandlerDeletesItsOwnRow) {
    auto* row = new Widget(Rect(100, 50, 80, 30), nullptr);
    root->getRootWidget()->add(row);
    Probe* remove = probe("R", Rect(5, 5, 20, 20), row);
    // R sits at (105, 55) in the root, so the press at (110, 60) hits it. Its handler deletes R's
    // parent, and R with it, while the root is still delivering the press. The row is detached
    // first so that its parent keeps no pointer to it.
    remove->eventMouseDown = [row](Widget*, const Point&, int) {
        row->removeFromParent();
        delete row;
    };
    move(110, 60);
    move(110, 60, 1);
    EXPECT_EQ(root->getHoveredWidget(), nullptr);
    EXPECT_EQ(root->getFocusedWidget(), nullptr);
    // The release belongs to a press whose widget is gone. No capture may be left over, or the
    // next move would not find A.
    move(110, 60, 0);
    move(15, 15);
    EXPECT_EQ(root->getHoveredWidget(), a);
}

TEST_F(RootEvents, HandlersDeletingWidgetsEverywhere) {
    // Release, wheel, key, focus loss and mouse exit handlers each delete a widget.
    struct Case {
        const char* what;
        std::function<void(Probe*)> arm;
        std::function<void()> run;
    };
    // Fits the delegates that take the widget alone: lost focus, exit and enter. Up, wheel and key
    // pass more arguments, so those cases spell out the same two steps.
    auto killer = [](Probe* p) {
        return [p](Widget*) {
            p->removeFromParent();
            delete p;
        };
    };
    const std::vector<Case> cases = {
        {"up",
         [&](Probe* p) {
             p->eventMouseUp = [p](Widget*, const Point&, int) {
                 p->removeFromParent();
                 delete p;
             };
         },
         [&] {
             move(15, 15);
             move(15, 15, 1);
             move(15, 15, 0);
         }},
        {"wheel",
         [&](Probe* p) {
             p->eventMouseWheel = [p](Widget*, int) {
                 p->removeFromParent();
                 delete p;
             };
         },
         [&] {
             move(15, 15);
             move(15, 15, 0, 1);
         }},
        {"key",
         [&](Probe* p) {
             p->eventKey = [p](Widget*, int, uint16_t, int) {
                 p->removeFromParent();
                 delete p;
             };
         },
         [&] {
             root->getWidget<Probe>("X")->setFocus();
             root->keyEvent(1, 0);
         }},
        {"lost focus", [&](Probe* p) { p->eventLostFocus = killer(p); },
         [&] {
             root->getWidget<Probe>("X")->setFocus();
             b->setFocus();
         }},
        {"exit", [&](Probe* p) { p->eventMouseExit = killer(p); },
         [&] {
             move(15, 15);
             move(55, 15);
         }},
        {"enter", [&](Probe* p) { p->eventMouseEnter = killer(p); }, [&] { move(15, 15); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        move(190, 90);
        // X covers A exactly and is added later, so it is the one hit at (15, 15). If A were hit
        // instead, X's handler would not run and the lookup below would still find X.
        Probe* x = probe("X", Rect(10, 10, 20, 20));
        c.arm(x);
        c.run();
        EXPECT_EQ(root->getWidget<Probe>("X"), nullptr);
        // x points to a deleted widget by now: compare the address but do not dereference it.
        EXPECT_NE(root->getHoveredWidget(), x);
        EXPECT_NE(root->getFocusedWidget(), x);
        move(190, 90);
    }
}

TEST_F(Toolkit, CreateFromTemplate) {
    auto* panel = new Widget(Rect(0, 0, 40, 30), nullptr);
    auto* client = new Widget(Rect(2, 2, 36, 26), nullptr);
    client->setName("_client");
    panel->add(client);
    root->addTemplate("panel", panel);
    auto* probeTemplate = new Probe(Rect(0, 0, 10, 10), nullptr);
    root->addTemplate("probe", probeTemplate);
    auto* skin = new gui::Skin();
    root->addSkin("x", skin);

    struct Case {
        const char* templateName;
        const char* type;
        bool check;
        const char* expectedType;
        const char* output;
    };
    // x is a skin, not a template, and a skin name yields a bare widget of the requested type.
    // With check set, the requested type wins over the template's, with a warning when a Probe is
    // cut down to a Widget; without it the third row keeps the template's own type. An unknown
    // type is reported as a missing template.
    const Case cases[] = {
        {"panel", "Probe", true, "Probe", ""},
        {"probe", "Widget", true, "Widget", "Warning: Creating Probe widget as Widget\n"},
        {"probe", "Widget", false, "Probe", ""},
        {"x", "Probe", true, "Probe", ""},
        {"nope", "Widget", true, nullptr, "Error: widget template nope not found\n"},
        {"x", "NoType", true, nullptr, "Error: widget template x not found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.templateName) + " as " + c.type);
        test::captureOutput();
        std::unique_ptr<Widget> w(root->createFromTemplate(c.templateName, c.type, "made", c.check));
        EXPECT_EQ(test::capturedOutput(), c.output);
        if (!c.expectedType) {
            EXPECT_EQ(w.get(), nullptr);
            continue;
        }
        ASSERT_NE(w.get(), nullptr);
        EXPECT_STREQ(w->typeName(), c.expectedType);
        EXPECT_STREQ(w->getName(), "made");
        EXPECT_FALSE(w->isTemplatePart());
        EXPECT_EQ(root->getWidget<Widget>("made"), nullptr); // not attached yet
    }

    Probe* fromSkin = root->create<Probe>("x", "s");
    ASSERT_NE(fromSkin, nullptr);
    EXPECT_EQ(fromSkin->getRect(), Rect(0, 0, 100, 100));
    EXPECT_EQ(fromSkin->getSkin(), skin);
    delete fromSkin;

    Widget* made = top()->createChild<Widget>("panel", "p");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(root->getWidget<Widget>("p"), made);
    EXPECT_EQ(made->getPartCount(), 1);
    EXPECT_TRUE(made->getPart(0)->isTemplatePart());
    EXPECT_EQ(made->getClient(), made->getPart(0));
    auto* c = new Widget(Rect(1, 1, 5, 5), nullptr);
    // add passes c on to the client, so c's position is the client's (2, 2) plus its own (1, 1).
    made->add(c);
    EXPECT_EQ(made->getChild(0), c);
    EXPECT_EQ(c->getAbsolutePosition(), Point(3, 3));
    EXPECT_EQ(root->getTemplate("panel")->getClient(), root->getTemplate("panel")); // templates bind nothing

    // Replacing a template deletes the old one; replacing a skin keeps it alive for its users.
    root->addTemplate("panel", new Widget(Rect(), nullptr));
    root->addSkin("x", new gui::Skin());
    EXPECT_NE(root->getSkin("x"), skin);

    std::vector<const char*> names = root->getTemplateNames();
    EXPECT_EQ(names.size(), 2u);
    std::vector<const char*> types = gui::Root::getWidgetTypeNames();
    EXPECT_NE(std::find_if(types.begin(), types.end(), [](const char* t) { return !strcmp(t, "Widget"); }),
              types.end());
}

TEST_F(Toolkit, TemplateWithManyPartsCountsThemAll) {
    auto* big = new Widget(Rect(0, 0, 10, 10), nullptr);
    for (int i = 0; i < 200; ++i) big->add(new Widget(Rect(), nullptr));
    root->addTemplate("big", big);
    EXPECT_EQ(big->getPartCount(), 200);
    Widget* made = top()->createChild<Widget>("big");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getPartCount(), 200);
    EXPECT_EQ(made->getChildCount(), 0u);
    auto* extra = new Widget(Rect(), nullptr);
    // With no _client part the widget holds its own children. Index 0 counts children alone, so
    // extra does not push the template parts along.
    made->add(extra, 0);
    EXPECT_EQ(made->getChild(0), extra);
    EXPECT_EQ(made->getPart(199)->isTemplatePart(), true);
}

TEST_F(Toolkit, ResizeReachesTheRootWidget) {
    auto* w = new Widget(Rect(0, 0, 10, 10), nullptr);
    w->setAnchor("lrtb");
    top()->add(w);
    root->resize(Point(300, 150));
    EXPECT_EQ(root->getSize(), Point(300, 150));
    // The root grows from 200 x 100 by 100 and 50. Anchored to all four edges, w grows by the same
    // amounts from its 10 x 10.
    EXPECT_EQ(w->getSize(), Point(110, 60));
    EXPECT_EQ(top()->getFlags(), 0x000Bu);
    EXPECT_EQ(top()->getRoot(), root.get());
}

TEST_F(Toolkit, RenderersAreShared) {
    auto* r = root->getRenderer();
    const int before = r->getRefCount();
    {
        // The second root takes its own reference and gives it back in its destructor, which is
        // why it lives in an inner scope.
        gui::Root second(10, 10, r);
        EXPECT_EQ(r->getRefCount(), before + 1);
        EXPECT_EQ(second.getRenderer(), r);
    }
    EXPECT_EQ(r->getRefCount(), before);
}
