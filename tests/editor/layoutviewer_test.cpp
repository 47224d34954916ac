// The scene window on a fixture scene seen through a perspective camera: the tree and its
// filter, selection by tree and by clicks, the gizmo's drags, the property panels, and the
// scene going away under it.
#include "editor_support.h"
#include "support/shaders.h"

#include <editor/gizmo.h>
#include <editor/layoutproperties.h>
#include <editor/layoutviewer.h>

#include <base/autovariables.h>
#include <base/camera.h>
#include <base/drawablemesh.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/model.h>
#include <base/resources.h>
#include <base/scene.h>
#include <base/shader.h>

#include <gui/button.h>
#include <gui/label.h>
#include <gui/panes.h>
#include <gui/scrollbar.h>
#include <gui/spinbox.h>
#include <gui/textbox.h>
#include <gui/treeview.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A drawable that is not a mesh.
class PlainDrawable : public base::Drawable {
public:
    void draw(base::RenderState&) override {}
};

// The captions of the labels below a widget, depth first.
void collectLabels(gui::Widget* w, std::vector<std::string>& out) {
    for (gui::Widget* c : *w) {
        // A button passes the cast to Label as well, so it is left out by hand, though the walk
        // still goes down into it.
        if (gui::Label* l = gui::Widget::cast<gui::Label>(c); l && !gui::Widget::cast<gui::Button>(c))
            out.emplace_back(l->getCaption() ? l->getCaption() : "");
        collectLabels(c, out);
    }
}

// The shown rows as "name" indented by two spaces a level, below the root row.
void collectRows(const gui::TreeNode* row, int depth, std::string& out) {
    // Writes * for a drawable and ? for a node without a name. A collapsed row with children ends
    // in " +", and its children are written all the same, so the text shows the whole tree and not
    // just what is visible.
    editor::TreeItemInfo info(row);
    out += std::string(static_cast<size_t>(depth) * 2, ' ');
    if (info.drawable)
        out += "*";
    else
        out += info.node && info.node->getName()[0] ? info.node->getName() : "?";
    out += row->isExpanded() || !row->getChildCount() ? "\n" : " +\n";
    for (int i = 0; i < row->getChildCount(); ++i) collectRows(row->getChild(i), depth + 1, out);
}

// Builds a small scene, an editor on top of it and a visible layout window, then gives the tests
// ways to read the tree as text, find rows by object and play mouse input. The nodes belong to the
// scene, while the mesh, material and drawable stay with the fixture.
class Viewer : public EditorGL {
protected:
    void SetUp() override {
        EditorGL::SetUp();
        if (HasFatalFailure()) return;
        camera.lookAt(vec3(0, 0, 10), vec3(), vec3(0, 1, 0));
        camera.updateFrustum();

        for (auto [stage, source] : {std::pair{base::ShaderPart::VERTEX, plainVertex},
                                     std::pair{base::ShaderPart::FRAGMENT, tintFragment}}) {
            parts.push_back(std::make_unique<base::ShaderPart>(stage, source));
            shader.addPart(parts.back().get());
        }
        // An attribute location takes effect only when the program is linked after it is bound, so
        // this comes before compile.
        shader.bindAttribute("vertex", 0);
        base::MaterialScheme* s = material.addScheme();
        s->setShader(&shader);
        s->getVars().setVec4("tint", 1, 1, 1, 1);
        s->getVars().setAuto("transform", base::AutoVariableSource::MODELVIEWPROJECTION_MATRIX);
        s->getState().cull = base::MaterialState::CULL_NONE;
        ASSERT_NE(s->compile(), 0);
        auto* vertices = new base::HardwareVertexBuffer();
        vertices->getFormat().appendAttribute(base::VertexAttribute::POSITION, base::VertexAttribute::FLOAT3);
        // Corners of a square from -1 to 1 at z = 0, three floats or 12 bytes each; the indices
        // below split it into two triangles.
        const float xyz[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
        vertices->copyData(xyz, 4, 12);
        mesh.setVertexBuffer(vertices);
        auto* indices = new base::HardwareBuffer(base::HardwareBuffer::INDEX16);
        const uint16_t tris[] = {0, 1, 2, 0, 2, 3};
        indices->copyData(tris, sizeof tris);
        mesh.setIndexBuffer(indices);

        // root: house (room (lamp)), box (one square), tree
        scene = std::make_unique<base::Scene>();
        house = scene->getRoot()->createChild("house", vec3(-3, 0, -5));
        room = house->createChild("room");
        lamp = room->createChild("lamp");
        // With the square on it, box covers x from 2 to 4 and y from -1 to 1, so a click at (3,
        // 0.5, 0) hits it. The other nodes get no drawable and leave nothing to hit.
        box = scene->getRoot()->createChild("box", vec3(3, 0, 0));
        square = std::make_unique<base::DrawableMesh>(&mesh, &material);
        box->addDrawable(square.get());
        tree = scene->getRoot()->createChild("tree");
        scene->update();

        e = makeEditor();
        e->setScene(scene.get(), &camera);
        activate(*e);
        for (const auto& c : e->getComponents())
            if (!viewer) viewer = dynamic_cast<editor::LayoutViewer*>(c.get());
        ASSERT_NE(viewer, nullptr);
        viewer->setVisible(true);
        ASSERT_NE(viewer->getTree(), nullptr);
    }
    void TearDown() override {
        // The square belongs to the fixture, so it leaves the node before the scene goes. A test
        // that deletes the scene itself has scene null here and must take the square off
        // beforehand.
        if (scene) {
            for (auto& d : {square.get()}) box->removeDrawable(d);
        }
        state.reset(); // the editor goes before the scene
        scene.reset();
        EditorGL::TearDown();
    }

    std::string rows() {
        std::string out;
        collectRows(viewer->getTree()->getRootNode(), 0, out);
        return out;
    }
    // Searches all rows, collapsed ones too, and returns null when none stands for key. A row with
    // a drawable is compared by that drawable alone, so the key box finds the node's row and not
    // the one of the square below it.
    gui::TreeNode* rowOf(const void* key) {
        gui::TreeNode* found = nullptr;
        std::vector<gui::TreeNode*> todo{viewer->getTree()->getRootNode()};
        while (!todo.empty() && !found) {
            gui::TreeNode* r = todo.back();
            todo.pop_back();
            editor::TreeItemInfo info(r);
            if ((info.drawable ? static_cast<const void*>(info.drawable) : info.node) == key) found = r;
            for (int i = 0; i < r->getChildCount(); ++i) todo.push_back(r->getChild(i));
        }
        return found;
    }
    gui::SpinboxFloat* spin(const char* name) { return e->getRoot()->getWidget<gui::SpinboxFloat>(name); }
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        collectLabels(viewer->getDetails(), out);
        return out;
    }
    // The window pixel (y from the top) of a world point.
    Point pixel(const vec3& p) {
        // project counts y from the bottom and window input from the top, hence the flip: in a
        // window 480 high a projected y of 300 becomes 180.
        const vec3 w = camera.project(p, window->getSize());
        return Point(static_cast<int>(w.x), window->getSize().y - static_cast<int>(w.y));
    }
    // A left click on the scene at a window pixel, pressed as picking sees a press.
    void clickScene(const Point& p) {
        // Three steps: the pointer arrives with no button down, presses, then lets go. pressed is
        // set by hand for the step in which the button goes down, in addition to the held buttons
        // given to pointAt.
        pointAt(p.x, p.y, 0);
        step();
        pointAt(p.x, p.y, 1);
        input->getMouse().pressed = 1;
        step();
        pointAt(p.x, p.y, 0);
        step();
    }

    base::Camera camera{60, 640.f / 480.f, 0.1f, 100};
    base::Shader shader;
    std::vector<std::unique_ptr<base::ShaderPart>> parts;
    base::Material material;
    base::Mesh mesh;
    std::unique_ptr<base::Scene> scene;
    std::unique_ptr<base::DrawableMesh> square;
    base::SceneNode *house = nullptr, *room = nullptr, *lamp = nullptr, *box = nullptr, *tree = nullptr;
    editor::SceneEditor* e = nullptr;
    editor::LayoutViewer* viewer = nullptr;
};

TEST_F(Viewer, TheTreeShowsTheSceneAndTheFilterKeepsAncestorsOfAMatch) {
    EXPECT_EQ(rows(), "SceneRoot\n  house\n    room\n      lamp\n  box\n    *\n  tree\n");
    struct Case {
        const char* filter;
        const char* rows;
    };
    // The match is case sensitive and looks inside names: "o" is in house, room and box, while
    // lamp goes although its parent matches. "Mesh" matches the drawable's name and keeps box as
    // its ancestor. The root row stays even when nothing matches.
    const Case cases[] = {
        {"lamp", "SceneRoot\n  house\n    room\n      lamp\n"},
        {"Lamp", "SceneRoot\n"},
        {"o", "SceneRoot\n  house\n    room\n  box\n"},
        {"Mesh", "SceneRoot\n  box\n    *\n"},
        {"", "SceneRoot\n  house\n    room\n      lamp\n  box\n    *\n  tree\n"},
    };
    for (const Case& c : cases) {
        viewer->getFilter()->setText(c.filter);
        viewer->refresh();
        EXPECT_EQ(rows(), c.rows) << c.filter;
    }
    viewer->getFilter()->setText("lamp");
    viewer->refresh();
    EXPECT_TRUE(e->getRoot()->getWidget<gui::Button>("clearfilter")->isEnabled());
    // Calls the button's handler directly, without a mouse click. Afterwards the text may be null
    // or empty, and both count as cleared.
    e->getRoot()->getWidget<gui::Button>("clearfilter")->eventPressed(nullptr);
    const char* text = viewer->getFilter()->getText();
    EXPECT_FALSE(text && text[0]);
    EXPECT_FALSE(e->getRoot()->getWidget<gui::Button>("clearfilter")->isEnabled());
    EXPECT_EQ(rows(), cases[4].rows);
}

// The gizmo hangs on the scene root while a node is selected; it is the editor's, not the
// scene's: no row shows it, no filter finds it, and the root picks nothing through it.
TEST_F(Viewer, TheGizmoIsNeitherListedNorFilteredNorPicked) {
    const std::string all = rows();
    const Point p = pixel(vec3(3, 0.5f, 0));
    clickScene(p);
    ASSERT_EQ(viewer->getSelectedDrawable(), square.get());
    ASSERT_NE(viewer->getGizmo(), nullptr);
    ASSERT_TRUE(scene->getRoot()->hasDrawable(viewer->getGizmo()));
    // The gizmo is on the root by now, so this rebuild would give it a row if it were treated like
    // the scene's own drawables.
    viewer->refresh();
    EXPECT_EQ(rows(), all);
    EXPECT_EQ(rowOf(viewer->getGizmo()), nullptr);
    // "Drawable" is the name a plain drawable such as the gizmo has.
    viewer->getFilter()->setText("Drawable");
    viewer->refresh();
    EXPECT_EQ(rows(), "SceneRoot\n");
    viewer->getFilter()->setText(nullptr);
    viewer->refresh();
    EXPECT_EQ(rows(), all);
    EXPECT_EQ(viewer->getTree()->getSelectedNode(), rowOf(square.get())) << "the selection stays";

    // The scene root's own row, selected, keeps its gizmo out of the rows below it.
    viewer->onSelectionChanged(viewer->getTree(), viewer->getTree()->getRootNode());
    ASSERT_NE(viewer->getGizmo(), nullptr);
    // A node with a single drawable gets that drawable selected along with it. The root now
    // carries only the gizmo, which must not be taken for such a drawable.
    viewer->selectNode(scene->getRoot());
    EXPECT_EQ(viewer->getSelectedNode(), scene->getRoot());
    EXPECT_EQ(viewer->getSelectedDrawable(), nullptr) << "the root's first child row is not its drawable";
    EXPECT_EQ(viewer->getTree()->getSelectedNode(), viewer->getTree()->getRootNode());

    // On the gizmo's y arrow, where nothing of the scene is, nothing is picked.
    const Point arrow = pixel(vec3(0, 1, 0));
    // pick counts y from the bottom, so the flip in pixel() is undone here. With the gizmo at the
    // origin and 2 long, (0, 1, 0) is the middle of its y arrow, while the square starts only at x
    // = 2.
    EXPECT_EQ(e->pick(Point(arrow.x, window->getSize().y - arrow.y)).node, nullptr);
}

// A filter and its Clear give the tree back as it was: the rows the user collapsed, the ones
// the filter hid among them too, and the scroll position, so that a click where a row stood
// before the filter selects that row again.
TEST_F(Viewer, ClearingTheFilterGivesBackTheViewBeforeIt) {
    std::vector<base::SceneNode*> many;
    for (int i = 0; i < 30; ++i)
        many.push_back(scene->getRoot()->createChild(("n" + std::to_string(i)).c_str()));
    base::SceneNode* player = many[20]->createChild("Player");
    viewer->refresh();
    gui::TreeView* view = viewer->getTree();
    rowOf(house)->expand(false);
    rowOf(many[3])->expand(true); // no child rows: nothing to keep
    // One draw before scrolling and one after it: a row has an item widget only while it is in
    // view, so Player's can be read only after the second.
    e->draw();
    view->getScrollbar()->setValue(400);
    e->draw();
    gui::TreeNode* row = rowOf(player);
    ASSERT_NE(row->getItem(), nullptr) << "the row is in view";
    const Rect r = row->getItem()->getAbsoluteRect();
    // Where Player stands before any filter. Each case ends with a click here, which finds Player
    // only if both the collapsed rows and the scroll position came back.
    const Point where(r.x + 40, r.y + r.height / 2);
    const std::string before = rows();

    struct Case {
        const char* what;
        const char* filter;
        bool selectInFilter; // a click on the Player row while the filter holds
    };
    const Case cases[] = {
        {"a filter that hides the collapsed row", "Player", false},
        {"a filter that keeps it", "o", false},
        {"a selection made while filtered", "Play", true},
    };
    for (const Case& c : cases) {
        viewer->onSelectionChanged(view, nullptr);
        view->clearSelection();
        // Typing "Player" refreshes six times, with "P", "Pl" and so on. The view to give back is
        // the one before the first letter, so refreshes of an already filtered tree must not
        // replace it.
        for (size_t n = 1; n <= strlen(c.filter); ++n) {
            viewer->getFilter()->setText(std::string(c.filter, n).c_str());
            viewer->refresh(); // as each typed letter does
        }
        e->draw();
        if (c.selectInFilter) {
            gui::TreeNode* shown = rowOf(player);
            ASSERT_NE(shown->getItem(), nullptr) << c.what;
            const Rect s = shown->getItem()->getAbsoluteRect();
            click(s.x + 40, s.y + s.height / 2);
            ASSERT_EQ(viewer->getSelectedNode(), player) << c.what;
        }
        e->getRoot()->getWidget<gui::Button>("clearfilter")->eventPressed(nullptr);
        e->draw();
        EXPECT_EQ(rows(), before) << c.what;
        EXPECT_EQ(view->getScrollbar()->getValue(), 400) << c.what;
        // Cleared once more, so that only the click below can select Player; in the third case it
        // would otherwise still be selected.
        viewer->onSelectionChanged(view, nullptr);
        view->clearSelection();
        click(where.x, where.y);
        EXPECT_EQ(viewer->getSelectedNode(), player) << c.what << ": the click where Player stood";
    }
    // Without a filter a refresh keeps the scroll position as it is.
    viewer->onSelectionChanged(view, nullptr);
    view->clearSelection();
    view->getScrollbar()->setValue(120);
    viewer->refresh();
    e->draw();
    EXPECT_EQ(view->getScrollbar()->getValue(), 120);
}

TEST_F(Viewer, ACollapsedRowStaysCollapsedWhenTheRootGainsAChild) {
    rowOf(house)->expand(false);
    step();
    scene->getRoot()->createChild("shed");
    step(); // the child count changed: rebuilt
    EXPECT_EQ(rows(), "SceneRoot\n  house +\n    room\n      lamp\n  box\n    *\n  tree\n  shed\n");
}

TEST_F(Viewer, RowsShowNamesAndTheirCheckBoxSetsVisibility) {
    // Hides the fixture's node of the same name within this test. It plays the part of a row's own
    // check box, and the handler is called directly with the row it should act on.
    gui::Checkbox box(Rect(0, 0, 10, 10), nullptr);
    box.setChecked(false);
    viewer->onRowWidgetChanged(viewer->getTree(), rowOf(tree), &box);
    EXPECT_FALSE(tree->isVisible());
    viewer->onRowWidgetChanged(viewer->getTree(), rowOf(square.get()), &box);
    EXPECT_FALSE(square->isVisible());
    box.setChecked(true);
    viewer->onRowWidgetChanged(viewer->getTree(), rowOf(tree), &box);
    EXPECT_TRUE(tree->isVisible());

    // The row widget: icon, caption and a check box only on node rows.
    gui::Widget* row = e->getRoot()->getWidget<gui::Widget>("_item");
    ASSERT_NE(row, nullptr);
    struct Case {
        const void* key;
        const char* caption;
        bool checkShown;
    };
    base::SceneNode* unnamed = scene->getRoot()->createChild(nullptr);
    viewer->refresh();
    const Case cases[] = {
        {unnamed, "Scene Node", true}, {house, "house", true}, {square.get(), "Mesh", false}};
    // One row widget is filled for all three, so fillRow has to set caption and check box each
    // time: the box shown for house must be hidden again for the square.
    for (const Case& c : cases) {
        viewer->fillRow(rowOf(c.key), row);
        EXPECT_STREQ(row->getWidget<gui::Label>(1)->getCaption(), c.caption);
        EXPECT_EQ(row->getWidget<gui::Checkbox>(2)->isVisible(), c.checkShown) << c.caption;
    }
}

TEST_F(Viewer, ClicksInTheSceneSelectUnlessOverAWindowOrWithMoreButtons) {
    const Point p = pixel(vec3(3, 0.5f, 0));
    struct Case {
        const char* what;
        int held;
        bool windowOver;
        bool selects;
    };
    // held is a bit mask, 1 for left and 4 for right, so 5 is both. The case that selects comes
    // last because the checks after the loop use its selection.
    const Case cases[] = {
        {"left and right together", 5, false, false},
        {"right alone", 4, false, false},
        {"left over the window", 1, true, false},
        {"left", 1, false, true},
    };
    gui::Widget* win = e->getRoot()->getWidget<gui::Widget>("layout");
    const Point home = win->getPosition();
    for (const Case& c : cases) {
        viewer->onSelectionChanged(viewer->getTree(), nullptr);
        // Puts the window's corner 50 pixels left of and above the click point, so that the window
        // covers it; the other cases put it back where it began.
        win->setPosition(c.windowOver ? Point(p.x - 50, p.y - 50) : home);
        pointAt(p.x, p.y, 0);
        step();
        pointAt(p.x, p.y, c.held);
        input->getMouse().pressed = c.held;
        step();
        pointAt(p.x, p.y, 0);
        step();
        EXPECT_EQ(viewer->getSelectedNode(), c.selects ? box : nullptr) << c.what;
    }
    // The node's single drawable row is the one selected, with both panels.
    EXPECT_EQ(viewer->getSelectedDrawable(), square.get());
    EXPECT_EQ(viewer->getTree()->getSelectedNode(), rowOf(square.get()));
    ASSERT_NE(viewer->getGizmo(), nullptr);
    EXPECT_TRUE(scene->getRoot()->hasDrawable(viewer->getGizmo()));
    EXPECT_EQ(viewer->getGizmo()->getQueue(), 10);
    for (const char* name : {"Transform", "Mesh", "Material"})
        EXPECT_NE(viewer->getDetails()->getWidget<gui::CollapsePane>(name), nullptr) << name;
}

// A row's item widget lets clicks through to the tree, which selects as a pick does; a pick
// lights the picked row, expanding what holds it.
TEST_F(Viewer, AClickOnARowSelectsItAndAPickLightsItsRow) {
    gui::TreeView* view = viewer->getTree();
    e->draw();
    gui::TreeNode* row = rowOf(tree);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->getItem(), nullptr);
    const Rect r = row->getItem()->getAbsoluteRect();
    click(r.x + 40, r.y + r.height / 2);
    EXPECT_EQ(viewer->getSelectedNode(), tree);
    EXPECT_EQ(view->getSelectedNode(), row);
    EXPECT_TRUE(row->getItem()->isSelected());
    // Rows tied to both edges end at the client's right edge, whatever their depth.
    const Rect client = view->getClient()->getAbsoluteRect();
    for (gui::TreeNode* n : view->getRowNodes()) {
        ASSERT_NE(n->getItem(), nullptr);
        const Rect item = n->getItem()->getAbsoluteRect();
        EXPECT_EQ(item.x + item.width, client.x + client.width) << "depth " << n->getDepth();
    }
    EXPECT_NE(viewer->getDetails()->getWidget<gui::CollapsePane>("Transform"), nullptr);
    ASSERT_NE(viewer->getGizmo(), nullptr);
    EXPECT_TRUE(scene->getRoot()->hasDrawable(viewer->getGizmo()));

    // The row to be picked starts out inside a collapsed box, so the pick has to expand it. The
    // draw after the pick gives the row its item before that is checked.
    rowOf(box)->expand(false);
    e->draw();
    const Point p = pixel(vec3(3, 0.5f, 0));
    clickScene(p);
    e->draw();
    EXPECT_EQ(viewer->getSelectedDrawable(), square.get());
    EXPECT_TRUE(rowOf(box)->isExpanded());
    gui::TreeNode* picked = rowOf(square.get());
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(view->getSelectedNode(), picked);
    ASSERT_NE(picked->getItem(), nullptr);
    EXPECT_TRUE(picked->getItem()->isSelected());
    EXPECT_FALSE(row->getItem() && row->getItem()->isSelected());
}

TEST_F(Viewer, AnArrowDragWritesTheNode) {
    viewer->selectNode(box);
    ASSERT_NE(viewer->getGizmo(), nullptr);
    // box stands at (3, 0, 0), 10 deep, so the arrow is 2 long and runs from x = 3 to x = 5.
    // Grabbing it at 4 and moving to 5 shifts the node by 1, from 3 to 4.
    const Point grab = pixel(vec3(4, 0, 0)); // the middle of the x arrow
    pointAt(grab.x, grab.y, 0);
    step();
    pointAt(grab.x, grab.y, 1);
    input->getMouse().pressed = 1;
    step();
    EXPECT_TRUE(viewer->getGizmo()->isDragging());
    EXPECT_EQ(viewer->getSelectedNode(), box) << "the press went to the gizmo, not to picking";
    const Point to = pixel(vec3(5, 0, 0));
    pointAt(to.x, to.y, 1);
    step();
    EXPECT_TRUE(state->testStateFlags(2)) << "the drag holds the mouse";
    EXPECT_NEAR(box->getPosition().x, 4, 0.05);
    EXPECT_NEAR(box->getPosition().y, 0, 1e-4);
    EXPECT_NEAR(box->getPosition().z, 0, 1e-4);
    pointAt(to.x, to.y, 0);
    step();
    EXPECT_NEAR(spin("p1")->getValue(), box->getPosition().x, 1e-5) << "the panel follows";
    EXPECT_FALSE(viewer->getGizmo()->isDragging());
    EXPECT_FALSE(state->testStateFlags(2));
}

TEST_F(Viewer, GizmoButtonsSetModeAndSpace) {
    // Two different rotations on one chain, so that the parent's frame (house alone) and the local
    // one (house times room) differ and neither is the identity. They are set before the selection
    // hands the node to the gizmo.
    room->setOrientation(Quaternion(vec3(0, 1, 0), 0.5f));
    house->setOrientation(Quaternion(vec3(0, 0, 1), 0.3f));
    scene->update();
    viewer->selectNode(room);
    editor::Gizmo* g = viewer->getGizmo();
    ASSERT_NE(g, nullptr);
    e->getRoot()->getWidget<gui::Button>("rotate")->eventPressed(nullptr);
    EXPECT_EQ(g->getMode(), editor::Gizmo::ROTATE);
    EXPECT_TRUE(e->getRoot()->getWidget<gui::Button>("rotate")->isSelected());
    EXPECT_FALSE(e->getRoot()->getWidget<gui::Button>("move")->isSelected());
    e->getRoot()->getWidget<gui::Button>("parent")->eventPressed(nullptr);
    EXPECT_NEAR(g->getFrame().dot(house->getOrientation()), 1, 1e-5) << "the parent's rotation";
    EXPECT_FALSE(g->isLocalFrame());
    e->getRoot()->getWidget<gui::Button>("local")->eventPressed(nullptr);
    EXPECT_TRUE(g->isLocalFrame());
    // fabs because q and -q are the same rotation: a dot product of 1 and one of -1 both mean
    // equal.
    EXPECT_NEAR(std::fabs(g->getFrame().dot(house->getOrientation() * room->getOrientation())), 1, 1e-5);
    e->getRoot()->getWidget<gui::Button>("global")->eventPressed(nullptr);
    EXPECT_EQ(g->getFrame().w, 1);
    // In parent space a node under the scene root has the identity.
    viewer->selectNode(house);
    e->getRoot()->getWidget<gui::Button>("parent")->eventPressed(nullptr);
    EXPECT_EQ(viewer->getGizmo()->getFrame().w, 1);
}

TEST_F(Viewer, SpinBoxesWriteTheNodeAndFollowItExceptTheFocusedOne) {
    viewer->selectNode(lamp);
    ASSERT_NE(spin("o1"), nullptr);
    // o1 is the w component. The identity (1, 0, 0, 0) becomes (0.5, 0, 0, 0), which is no unit
    // quaternion; normalising it would bring w back to 1 and undo what was typed.
    spin("o1")->setValue(0.5f);
    const Quaternion& o = lamp->getOrientation();
    EXPECT_EQ(o.w, 0.5f) << "not renormalised";
    EXPECT_EQ(o.x, 0);
    EXPECT_EQ(o.y, 0);
    EXPECT_EQ(o.z, 0);
    spin("s3")->setValue(2);
    EXPECT_EQ(lamp->getScale(), vec3(1, 1, 2));
    EXPECT_TRUE(lamp->isDirty());

    // The focus marks p1 as being edited. The node then moves without the panel's doing; the step
    // copies 6 and 7 into the other two boxes, while p1 keeps its 0.
    spin("p1")->getTextbox()->setFocus();
    lamp->setPosition(vec3(5, 6, 7));
    step();
    EXPECT_EQ(spin("p1")->getValue(), 0) << "being typed into";
    EXPECT_EQ(spin("p2")->getValue(), 6);
    EXPECT_EQ(spin("p3")->getValue(), 7);
}

TEST_F(Viewer, DeletingTheSceneClearsTreePanelsAndGizmo) {
    viewer->selectNode(box);
    ASSERT_NE(viewer->getGizmo(), nullptr);
    // Taken off first, since TearDown leaves the square alone once the scene is null. The scene is
    // then deleted while the editor still has it, and only afterwards is the editor given null.
    box->removeDrawable(square.get());
    scene.reset();
    e->setScene(nullptr, nullptr);
    EXPECT_EQ(viewer->getTree()->getRootNode()->getChildCount(), 0);
    EXPECT_EQ(viewer->getGizmo(), nullptr);
    EXPECT_EQ(viewer->getSelectedNode(), nullptr);
    EXPECT_EQ(viewer->getSelectedDrawable(), nullptr);
    EXPECT_EQ(viewer->getDetails()->getChildCount(), 1u) << "only the hidden gizmo buttons";
    EXPECT_EQ(spin("p1"), nullptr);
    step();
    viewer->refresh();
    EXPECT_EQ(viewer->getTree()->getRootNode()->getChildCount(), 0);
}

TEST_F(Viewer, ALoneListenerDeletedGivesTheGizmoBack) {
    viewer->selectNode(box);
    ASSERT_NE(viewer->getGizmo(), nullptr);
    // A child of the root that none of the expected row texts shows. Deleting it alone, with the
    // scene still alive, must take the gizmo off the root, so that no drawable is left there.
    base::SceneNode* listener = scene->getRoot()->findChild("Listener");
    ASSERT_NE(listener, nullptr);
    delete listener;
    EXPECT_EQ(viewer->getGizmo(), nullptr);
    EXPECT_EQ(scene->getRoot()->getDrawableCount(), 0u);
}

// Handlers

TEST_F(Viewer, DrawablesAreNamedByKind) {
    base::Mesh plain, skinned;
    skinned.initSkin(1, 4);
    // instanced uses the skinned mesh as well, so its expected name shows that an instance buffer
    // outranks a skin. none has no mesh at all.
    base::DrawableMesh none(nullptr), mesh1(&plain), skin(&skinned), instanced(&skinned);
    instanced.setInstanceBuffer(new base::HardwareVertexBuffer());
    PlainDrawable other;
    struct Case {
        base::Drawable* drawable;
        const char* name;
    };
    const Case cases[] = {
        {&none, "Null Mesh"},           {&mesh1, "Mesh"},     {&skin, "Skinned Mesh"},
        {&instanced, "Instanced mesh"}, {&other, "Drawable"},
    };
    for (const Case& c : cases) {
        editor::DrawableType* type = editor::findDrawableType(c.drawable);
        ASSERT_NE(type, nullptr) << c.name;
        // Start values that differ from the expected ones, so describe has to set all three.
        const char* name = nullptr;
        int icon = -1;
        bool visible = false;
        type->describe(c.drawable, name, icon, visible);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(icon, 1);
        EXPECT_TRUE(visible);
    }
}

TEST_F(Viewer, TheMeshPanelNamesItsModel) {
    // Without resources the mesh belongs to no model.
    viewer->selectNode(box);
    std::vector<std::string> got = labels();
    EXPECT_NE(std::find(got.begin(), got.end(), "Model: Unknown"), got.end());
    for (const std::string& s : got) EXPECT_NE(s.rfind("Mesh: ", 0), 0u) << s;
    EXPECT_NE(std::find(got.begin(), got.end(), "Material: Unknown"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "Variables"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "  tint"), got.end());

    {
        // Nothing hands these resources to the viewer; that they exist is enough for the panel to
        // find the model. The wanted mesh is the second of two, so its name cannot come from just
        // taking the first entry.
        base::Resources resources;
        auto* model = new base::Model();
        auto* owned = new base::Mesh();
        model->addMesh("lid", new base::Mesh());
        model->addMesh("body", owned);
        resources.models.add("crate.bm", model);
        // Made without a material, hence "Material: None", while the square's material, which no
        // resource names, gives "Unknown".
        base::DrawableMesh d(owned);
        box->addDrawable(&d);
        viewer->refresh();
        viewer->onSelectionChanged(viewer->getTree(), rowOf(&d));
        // The labels are copied before d is taken off the node, and the selection is dropped at
        // the end of the block, because d and the resources die there and the viewer must not be
        // left with them selected.
        got = labels();
        box->removeDrawable(&d);
        EXPECT_NE(std::find(got.begin(), got.end(), "Model: crate.bm"), got.end());
        EXPECT_NE(std::find(got.begin(), got.end(), "Mesh: body"), got.end());
        EXPECT_NE(std::find(got.begin(), got.end(), "Material: None"), got.end());
        viewer->onSelectionChanged(viewer->getTree(), nullptr);
    }
}

TEST_F(Viewer, ACategoryIsMadeOnce) {
    editor::LayoutProperties panel(viewer->getDetails());
    const unsigned before = viewer->getDetails()->getChildCount();
    gui::Widget* a = panel.addCategory("Extra").getPanel();
    // The second call must hand back the same pane, and the child count, taken before both calls,
    // may rise by one only.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(panel.addCategory("Extra").getPanel(), a);
    EXPECT_EQ(viewer->getDetails()->getChildCount(), before + 1);
    EXPECT_STREQ(gui::Widget::cast<gui::CollapsePane>(a)->getCaption(), "Extra");
}

} // namespace

namespace {

TEST_F(Viewer, SwitchingTheEditorOffRemovesTheGizmoAndOnBringsItBack) {
    viewer->selectNode(box);
    ASSERT_NE(viewer->getGizmo(), nullptr);
    // Switching off and hiding differ: switching the editor off takes the gizmo away but keeps the
    // selection, so switching it on can bring the gizmo back, while hiding the window drops both.
    e->setActive(false);
    EXPECT_EQ(viewer->getGizmo(), nullptr);
    EXPECT_EQ(scene->getRoot()->getDrawableCount(), 0u);
    EXPECT_EQ(viewer->getSelectedNode(), box) << "the selection stays";
    e->setActive(true);
    ASSERT_NE(viewer->getGizmo(), nullptr);
    EXPECT_TRUE(scene->getRoot()->hasDrawable(viewer->getGizmo()));

    // Hiding the window drops the selection.
    viewer->setVisible(false);
    EXPECT_EQ(viewer->getGizmo(), nullptr);
    EXPECT_EQ(viewer->getSelectedNode(), nullptr);
}

} // namespace
