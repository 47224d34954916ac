// The compositor editor on the game's compositor file: the lists, the graph shown as nodes,
// what each change compiles, installs and prints, the layout, the zoom and the detail rows.
#include "editor_support.h"

#include <editor/compositoreditor.h>

#include <base/compositor.h>
#include <base/compositorchain.h>
#include <base/compositorpass.h>
#include <base/resources.h>

#include <gui/listbox.h>
#include <gui/root.h>
#include <gui/scrollpane.h>
#include <gui/textbox.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using base::Compositor;
using base::CompositorGraph;
using editor::CompositorEditor;
using editor::CompositorNode;

class CompositorWindow : public EditorGL {
protected:
    void SetUp() override {
        EditorGL::SetUp();
        if (HasFatalFailure()) return;
        resources = std::make_unique<base::Resources>();
        resources->addPath(PROJECT_DIR "/data");
        testing::internal::CaptureStdout();
        const bool loaded = resources->loadResourceFile(PROJECT_DIR "/data/compositor.xml");
        const std::string loading = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(loaded) << loading;
        slot.reset(base::CompositorChain::getDefault());
        e = makeEditor();
        e->setCompositorSlot(&slot);
        const std::string banner = activate(*e);
        EXPECT_EQ(banner.find("Error"), std::string::npos) << banner;
        for (const auto& c : e->getComponents())
            if (auto* found = dynamic_cast<CompositorEditor*>(c.get())) ce = found;
        ASSERT_NE(ce, nullptr);
        root = e->getRoot();
        ce->setVisible(true);
    }
    void TearDown() override {
        state.reset();
        slot.reset();
        resources.reset();
        EditorGL::TearDown();
    }

    int graphItem(const char* name) const {
        return ce->getGraphList()->findItem(name);
    }
    // Chooses a graph as a click on its row would; returns what was printed.
    std::string chooseGraph(const char* name) {
        const int i = graphItem(name);
        EXPECT_GE(i, 0) << name;
        if (i < 0) return "";
        ce->getGraphList()->select(static_cast<unsigned>(i), true);
        testing::internal::CaptureStdout();
        ce->onGraphSelected(ce->getGraphList(), i);
        return testing::internal::GetCapturedStdout();
    }
    std::string dump(CompositorGraph* graph) {
        testing::internal::CaptureStdout();
        ce->dumpGraph(graph);
        return testing::internal::GetCapturedStdout();
    }
    Compositor* compositor(const char* name) const { return resources->compositors.getIfLoaded(name); }
    std::vector<CompositorNode*> nodes() const {
        std::vector<CompositorNode*> out;
        for (gui::Widget* w : *ce->getNodeEditor())
            if (auto* n = w->cast<CompositorNode>()) out.push_back(n);
        return out;
    }

    std::unique_ptr<base::Resources> resources;
    base::CompositorChainPtr slot;
    editor::SceneEditor* e = nullptr;
    CompositorEditor* ce = nullptr;
    gui::Root* root = nullptr;
};

TEST_F(CompositorWindow, ListsTheResourcesGraphsAndCompositors) {
    gui::Listbox* compositors = ce->getNodeList();
    ASSERT_NE(compositors, nullptr);
    std::vector<std::string> names;
    for (unsigned i = 0; i < compositors->getItemCount(); ++i) names.push_back(compositors->getItemText(i));
    EXPECT_EQ(names, (std::vector<std::string>{"final", "scene", "shadow"}));
    EXPECT_GE(graphItem("Main"), 0);
    EXPECT_NE(ce->getNodeEditor(), nullptr);
    EXPECT_EQ(ce->getFormatItems()->getItemCount(), 18u);
}

TEST_F(CompositorWindow, ChoosingMainCompilesInstallsAndPrintsIt) {
    const std::string out = chooseGraph("Main");
    EXPECT_EQ(out, "[Compiling compositor graph: Main]\n"
                   "Compiled succesfully\n"
                   "<?xml version=\"1.0\"?>\n"
                   "<graph output=\"out\" name=\"Main\">\n"
                   "\t<link a=\"shadow\" b=\"scene\" key=\"shadowmap\"/>\n"
                   "\t<link a=\"scene\" b=\"final\" key=\"image\"/>\n"
                   "\t<link a=\"final\" b=\"out\"/>\n"
                   "</graph>\n");
    ASSERT_NE(slot.get(), nullptr);
    EXPECT_FALSE(base::CompositorChain::isDefault(slot.get()));
    EXPECT_EQ(slot->getWidth(), 256);
    EXPECT_EQ(nodes().size(), 4u);
}

} // namespace
