// The editor's GUI files as they are loaded in the game: every caption fits its widget, and
// every shown widget lies inside what clips it (its parents), with every window open, the
// compositor window showing "Main" and a compositor's details, and the asset browser listing
// the data folder.
#include "editor_support.h"
#include "support/capture.h"

#include <editor/compositoreditor.h>
#include <editor/nodegraph.h>

#include <base/compositorchain.h>
#include <base/resources.h>

#include <gui/button.h>
#include <gui/font.h>
#include <gui/label.h>
#include <gui/listbox.h>
#include <gui/renderer.h>
#include <gui/root.h>
#include <gui/skin.h>
#include <gui/treeview.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// "name" or the class, and the captions above it, for a readable path.
std::string describe(const gui::Widget* w) {
    std::string path;
    for (; w; w = w->getParent(true)) {
        std::string part = w->getName() ? w->getName() : w->typeName();
        if (const gui::Label* l = gui::Widget::cast<gui::Label>(const_cast<gui::Widget*>(w));
            l && l->getCaption())
            part += "\"" + std::string(l->getCaption()) + "\"";
        path = part + (path.empty() ? "" : "/" + path);
    }
    return path;
}

bool shown(const gui::Widget* w) {
    for (; w; w = w->getParent(true))
        if (!w->isVisible()) return false;
    return true;
}

// Every widget below w, template parts included, each once.
void collect(gui::Widget* w, std::set<gui::Widget*>& seen, std::vector<gui::Widget*>& out) {
    if (!w || !seen.insert(w).second) return;
    out.push_back(w);
    for (int i = 0; i < w->getPartCount(); ++i) collect(w->getPart(static_cast<unsigned>(i)), seen, out);
    for (gui::Widget* c : *w) collect(c, seen, out);
}

class EditorFiles : public EditorGL {
protected:
    void SetUp() override {
        EditorGL::SetUp();
        if (HasFatalFailure()) return;
        resources = std::make_unique<base::Resources>();
        resources->addPath(PROJECT_DIR "/data");
        test::captureOutput();
        ASSERT_TRUE(resources->loadResourceFile(PROJECT_DIR "/data/compositor.xml"))
            << test::capturedOutput();
        test::capturedOutput();
        slot.reset(base::CompositorChain::getDefault());
        e = makeEditor();
        e->setCompositorSlot(&slot);
        const std::string banner = activate(*e);
        EXPECT_EQ(banner.find("Error"), std::string::npos) << banner;
        e->getRoot()->resize(1280, 1024);
    }
    void TearDown() override {
        state.reset();
        slot.reset();
        resources.reset();
        EditorGL::TearDown();
    }

    std::unique_ptr<base::Resources> resources;
    base::CompositorChainPtr slot;
    editor::SceneEditor* e = nullptr;
};

TEST_F(EditorFiles, EveryCaptionFitsItsWidgetAndEveryShownWidgetItsParents) {
    editor::CompositorEditor* ce = nullptr;
    for (const auto& c : e->getComponents()) {
        c->setVisible(true);
        c->shown();
        c->refresh();
        if (auto* found = dynamic_cast<editor::CompositorEditor*>(c.get())) ce = found;
    }
    ASSERT_NE(ce, nullptr);
    gui::Root* root = e->getRoot();
    // The gizmo's buttons, which show while a node is selected.
    if (gui::Widget* gizmo = root->getWidget<gui::Widget>("gizmo")) gizmo->setVisible(true);
    // "Main" as nodes, and the details of a compositor with buffers and passes.
    const int main = ce->getGraphList()->findItem("Main");
    ASSERT_GE(main, 0);
    ce->getGraphList()->select(static_cast<unsigned>(main), true);
    test::captureOutput();
    ce->onGraphSelected(ce->getGraphList(), main);
    test::capturedOutput();
    ce->showCompositor(resources->compositors.getIfLoaded("scene"));
    root->update();
    root->draw(Point());

    std::set<gui::Widget*> seen;
    std::vector<gui::Widget*> all;
    collect(root->getRootWidget(), seen, all);
    int captions = 0;
    for (gui::Widget* w : all) {
        gui::Label* label = gui::Widget::cast<gui::Label>(w);
        const gui::Skin* skin = w->getSkin();
        if (!label || !label->getCaption() || !label->getCaption()[0] || !skin || !skin->font) continue;
        ++captions;
        const int size = label->getFontSize() ? label->getFontSize() : skin->getFontSize();
        const int text = skin->font->getTextSize(label->getCaption(), size).x;
        const int offset = std::abs(skin->getState(0).textOffset.x);
        EXPECT_LE(text + offset, w->getSize().x) << describe(w);
    }
    EXPECT_GT(captions, 40);

    // Children are clipped to their raw parent; a graph's nodes may be panned out of view,
    // their connectors may not leave the node.
    for (gui::Widget* w : all) {
        if (!shown(w) || w->getSize().x <= 0 || w == root->getRootWidget()) continue;
        const Rect r = w->getAbsoluteRect();
        for (gui::Widget* p = w->getParent(true); p && p != root->getRootWidget(); p = p->getParent(true)) {
            if (gui::Widget::cast<nodegraph::NodeEditor>(p)) break;
            const Rect c = p->getAbsoluteRect();
            EXPECT_TRUE(r.x >= c.x && r.x + r.width <= c.x + c.width)
                << describe(w) << " spans x " << r.x << " to " << r.x + r.width << ", clipped by "
                << describe(p) << " at " << c.x << " to " << c.x + c.width;
            // A tree's rows scroll under its bottom edge.
            if (gui::Widget::cast<gui::TreeView>(p)) break;
            EXPECT_TRUE(r.y >= c.y && r.y + r.height <= c.y + c.height)
                << describe(w) << " spans y " << r.y << " to " << r.y + r.height << ", clipped by "
                << describe(p) << " at " << c.y << " to " << c.y + c.height;
        }
    }
}

// A skin state outside its image draws what lies next to it (or the atlas' neighbours), so
// that captions vanish under smears; a border wider than half the cell does the same.
TEST_F(EditorFiles, EverySkinStateLiesInsideItsImage) {
    gui::Root* root = e->getRoot();
    gui::Renderer* renderer = root->getRenderer();
    ASSERT_NE(renderer, nullptr);
    int checked = 0;
    for (const char* name : root->getSkinNames()) {
        const gui::Skin* skin = root->getSkin(name);
        if (!skin || skin->image < 0) continue;
        const Point size = renderer->getImageSize(static_cast<unsigned>(skin->image));
        for (int i = 0; i < skin->getStateCount(); ++i) {
            const gui::SkinState& s = skin->getState(i);
            if (s.rect.width <= 0 || s.rect.height <= 0) continue;
            ++checked;
            EXPECT_TRUE(s.rect.x >= 0 && s.rect.y >= 0 && s.rect.x + s.rect.width <= size.x &&
                        s.rect.y + s.rect.height <= size.y)
                << name << " state " << i << " at " << s.rect.x << "," << s.rect.y << " " << s.rect.width
                << "x" << s.rect.height << " in an image of " << size.x << "x" << size.y;
            EXPECT_LE(s.border[0] + s.border[2], s.rect.width) << name << " state " << i;
            EXPECT_LE(s.border[1] + s.border[3], s.rect.height) << name << " state " << i;
        }
    }
    EXPECT_GT(checked, 20);
}

} // namespace
