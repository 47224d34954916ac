// The editor gets every click of a step: a press and release inside one step, or at a place
// the pointer has left by the time the step runs, still press the tool bar's button.

#include "editor_support.h"

#include <gui/root.h>
#include <gui/widget.h>

namespace {

constexpr int scanF12 = 88;

class StepInput : public EditorGL {
protected:
    editor::SceneEditor* editor = nullptr;
    Point button; // the "Scene" button's centre, input coordinates (y from the bottom)

    void SetUp() override {
        EditorGL::SetUp();
        if (HasFatalFailure()) return;
        editor = makeEditor();
        test::captureOutput();
        // F12 as the window's pump hands it over: down and up queued in one frame.
        input->queueKeyEvent(scanF12, true);
        input->queueKeyEvent(scanF12, false);
        input->deliverQueued();
        step();
        input->deliverQueued();
        step();
        test::capturedOutput();
        ASSERT_TRUE(editor->isActive());
        gui::Widget* w = editor->getRoot()->getWidget<gui::Widget>("scenebtn");
        ASSERT_NE(w, nullptr);
        const Rect r = w->getAbsoluteRect();
        button = Point(r.x + r.width / 2, window->getSize().y - (r.y + r.height / 2));
        ASSERT_FALSE(sceneWindow()->isVisible());
    }
    editor::EditorComponent* sceneWindow() const { return editor->getComponents().at(0).get(); }
};

} // namespace

TEST_F(StepInput, APressAndReleaseInsideOneStepOpensTheWindow) {
    // The input has no window to read the pointer from: each step's place is set by hand.
    input->getMouse().x = button.x;
    input->getMouse().y = button.y;
    step();
    input->getMouse().x = button.x;
    input->getMouse().y = button.y;
    input->mouseEvent(1, true);
    input->mouseEvent(1, false);
    ASSERT_EQ(input->getMouse().held, 0) << "the step must see only the click's changes";
    step();
    EXPECT_TRUE(sceneWindow()->isVisible()) << "the click inside one step was lost";
}

TEST_F(StepInput, AClickWhereThePointerNoLongerIsOpensTheWindow) {
    // Pressed and released on the button, then the pointer moved off before the step ran.
    input->queueMouseEvent(1, true, button);
    input->queueMouseEvent(1, false, button);
    input->getMouse().x = 5;
    input->getMouse().y = 5;
    for (int i = 0; i < 3; ++i) {
        input->deliverQueued();
        step();
    }
    EXPECT_TRUE(sceneWindow()->isVisible()) << "the click went where the pointer is, not where it was";
}
