// The asset browser on a fixture folder tree: entries and their icons, the breadcrumbs, and
// the pop-up of sub-folders, driven by clicks through the editor's GUI root.
#include "editor_support.h"

#include <editor/assetbrowser.h>

#include <gui/button.h>
#include <gui/icon.h>
#include <gui/iconlist.h>
#include <gui/root.h>
#include <gui/window.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds a small folder tree on disk, starts an editor and finds its asset browser, so that each
// test begins with known files and an open window. The raw pointers refer to objects reached
// through the editor and are not freed here.
class Browser : public EditorGL {
protected:
    void SetUp() override {
        EditorGL::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so the failure has to be
        // checked here before going on.
        if (HasFatalFailure()) return;
        // The process id keeps test programs running at the same time out of each other's tree;
        // anything left under the same name is removed first.
        tree = fs::temp_directory_path() / ("assets_" + std::to_string(getpid()));
        fs::remove_all(tree);
        // create_directories also makes the parents, so the first entry yields three folders. The
        // folders must exist before the files below are written, since ofstream does not create
        // them.
        for (const char* dir : {"textures/trees/bark", "models", ".git", "Sounds"})
            fs::create_directories(tree / dir);
        for (const char* file :
             {"tree.bm", "readme.xml", "grass.png", "archive.tar.gz", "notes", ".hidden", "Zeta.ini",
              "water.mat", "textures/trees/oak.png", "textures/leaf.dds", "models/rock.bm"})
            std::ofstream(tree / file) << "x";
        e = makeEditor();
        activate(*e);
        // The browser is found by its type among the editor's components; if there is none, the
        // assertion below ends the setup.
        for (const auto& c : e->getComponents())
            if (auto* b = dynamic_cast<editor::AssetBrowser*>(c.get())) browser = b;
        ASSERT_NE(browser, nullptr);
        root = e->getRoot();
        root->getWidget<gui::Widget>("assetbrowser")->setVisible(true);
    }
    void TearDown() override {
        fs::remove_all(tree);
        EditorGL::TearDown();
    }

    gui::Widget* items() { return root->getWidget<gui::Widget>("items"); }
    gui::Widget* crumbs() { return root->getWidget<gui::Widget>("breadcrumbs"); }
    // Returns one entry per child, with "?" for a child that is not a button or has no caption, so
    // positions still match the child indices.
    static std::vector<std::string> captions(gui::Widget* w) {
        std::vector<std::string> out;
        for (gui::Widget* c : *w) {
            auto* b = gui::Widget::cast<gui::Button>(c);
            out.push_back(b && b->getCaption() ? b->getCaption() : "?");
        }
        return out;
    }
    // A click at the centre of a widget through the root.
    void clickOn(gui::Widget* w) {
        ASSERT_NE(w, nullptr);
        const Rect r = w->getAbsoluteRect();
        const Point p(r.x + r.width / 2, r.y + r.height / 2);
        // The three events are pointer over the widget, button down, and button up. The first
        // brings the pointer there before the press.
        root->mouseEvent(p, 0, 0);
        root->mouseEvent(p, 1, 0);
        root->mouseEvent(p, 0, 0);
    }
    gui::Button* item(const char* caption) {
        for (gui::Widget* c : *items()) {
            auto* b = gui::Widget::cast<gui::Button>(c);
            if (b && b->getCaption() && std::string(b->getCaption()) == caption) return b;
        }
        // This failure does not stop the test by itself. The null result does stop clickOn, whose
        // assertion returns before using it.
        ADD_FAILURE() << "no entry " << caption;
        return nullptr;
    }
    // Folders and separators alternate: 0 is Root, 1 the first ">", 2 the first folder, and so on.
    // Even numbers are folders and odd ones separators.
    gui::Button* crumb(unsigned i) { return crumbs()->getWidget<gui::Button>(i); }

    fs::path tree;
    editor::SceneEditor* e = nullptr;
    editor::AssetBrowser* browser = nullptr;
    gui::Root* root = nullptr;
};

TEST_F(Browser, ListsFoldersFirstWithoutDotNamesAndAnIconByExtension) {
    browser->setRoot(tree.c_str());
    // Folders come first, and each group is sorted without regard to case: Sounds falls between
    // models and textures, and Zeta.ini comes last. Plain byte order would put both capitals
    // first. The names .git and .hidden are left out.
    EXPECT_EQ(captions(items()),
              (std::vector<std::string>{"models", "Sounds", "textures", "archive.tar.gz", "grass.png",
                                        "notes", "readme.xml", "tree.bm", "water.mat", "Zeta.ini"}));
    const std::pair<const char*, const char*> icons[] = {
        {"models", "folder"},   {"Sounds", "folder"}, {"tree.bm", "cube"},
        {"readme.xml", "page"}, {"Zeta.ini", "page"}, {"grass.png", "file"},
        {"water.mat", "file"},  {"notes", "file"},    {"archive.tar.gz", "file"},
    };
    for (const auto& [name, icon] : icons) {
        gui::Button* b = item(name);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->getIconWidget(), nullptr) << name;
        const gui::IconList* list = b->getIconWidget()->getIconList();
        ASSERT_NE(list, nullptr) << name;
        // Icons are compared by their index in the button's own icon list, so the test does not
        // depend on the order of icons in it.
        EXPECT_EQ(b->getIconWidget()->getIcon(), list->find(icon)) << name << " shows " << icon;
    }
}

TEST_F(Browser, KindsByTheTextAfterTheFirstDot) {
    // The match is case-sensitive, so PNG has no kind, and tar.gz is looked up as a whole and not
    // as gz. Having a kind does not imply a special icon: png and mat have one, yet such files
    // show the plain file icon in the test above.
    const std::pair<const char*, int> kinds[] = {
        {"png", 1}, {"dds", 1}, {"glsl", 2}, {"vert", 2},    {"frag", 2}, {"bm", 3},   {"mat", 4},
        {"ini", 5}, {"def", 5}, {"xml", 5},  {"tar.gz", -1}, {"", -1},    {"PNG", -1}, {"txt", -1},
    };
    for (const auto& [extension, kind] : kinds) EXPECT_EQ(browser->getKind(extension), kind) << extension;
}

TEST_F(Browser, FoldersOpenAndCrumbsLeadBack) {
    browser->setRoot(tree.c_str());
    browser->setPath("");
    clickOn(item("textures"));
    // Opening a folder by click adds its name and a slash to the path, so the next name can simply
    // be appended.
    EXPECT_STREQ(browser->getPath(), "textures/");
    EXPECT_EQ(captions(items()), (std::vector<std::string>{"trees", "leaf.dds"}));
    clickOn(item("trees"));
    EXPECT_STREQ(browser->getPath(), "textures/trees/");
    EXPECT_EQ(captions(crumbs()), (std::vector<std::string>{"Root", ">", "textures", ">", "trees"}));
    EXPECT_EQ(captions(items()), (std::vector<std::string>{"bark", "oak.png"}));
    clickOn(item("bark"));
    EXPECT_EQ(captions(crumbs()),
              (std::vector<std::string>{"Root", ">", "textures", ">", "trees", ">", "bark"}));

    // With bark open the crumbs are Root, >, textures, >, trees, >, bark, so number 4 is trees.
    // Its path is made of the folders up to and including that crumb.
    clickOn(crumb(4));
    EXPECT_STREQ(browser->getPath(), "textures/trees/") << "crumb 4 opens a/b/";
    clickOn(crumb(2));
    EXPECT_STREQ(browser->getPath(), "textures/") << "crumb 2 opens a/";
    EXPECT_EQ(captions(crumbs()), (std::vector<std::string>{"Root", ">", "textures"}));
    clickOn(crumb(0));
    EXPECT_STREQ(browser->getPath(), "");
    EXPECT_EQ(captions(crumbs()), std::vector<std::string>{"Root"});
}

TEST_F(Browser, PathsWithoutATrailingSlashAndRoots) {
    browser->setRoot(tree.c_str());
    browser->setPath("./textures/trees");
    // A leading "./" is dropped but no trailing slash is added, and the crumbs and entries must
    // still be the same as for "textures/trees/".
    EXPECT_STREQ(browser->getPath(), "textures/trees");
    EXPECT_EQ(captions(crumbs()), (std::vector<std::string>{"Root", ">", "textures", ">", "trees"}));
    EXPECT_EQ(captions(items()), (std::vector<std::string>{"bark", "oak.png"}));

    browser->setPath("nosuchfolder/");
    EXPECT_EQ(items()->getChildCount(), 0u) << "a folder that cannot be listed shows nothing";

    // A missing or empty root becomes the current folder. A slash is added where it is lacking and
    // is not doubled where it is present.
    const std::pair<const char*, const char*> roots[] = {
        {"", "./"}, {nullptr, "./"}, {"data", "data/"}, {"a/", "a/"}};
    for (const auto& [given, stored] : roots) {
        browser->setRoot(given);
        EXPECT_STREQ(browser->getRoot(), stored);
    }
}

TEST_F(Browser, ASeparatorPopsUpTheSubFoldersInOneReusedPopup) {
    browser->setRoot(tree.c_str());
    browser->setPath("textures/trees/");
    EXPECT_EQ(browser->getPopup(), nullptr);
    // A separator lists the sub-folders of the folder to its left. Number 1 follows Root, so it
    // offers the three top folders and none of the files.
    clickOn(crumb(1));
    gui::Popup* popup = browser->getPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->getSkin(), root->getSkin("panel"));
    EXPECT_EQ(captions(popup), (std::vector<std::string>{"models", "Sounds", "textures"}));
    const Rect below = crumb(1)->getAbsoluteRect();
    EXPECT_EQ(popup->getAbsoluteRect().y, below.y + below.height) << "shown below the crumb";

    // Number 3 follows textures, whose only sub-folder is trees; leaf.dds must not appear. The old
    // items have to be gone, as the popup is the same object.
    clickOn(crumb(3));
    EXPECT_EQ(browser->getPopup(), popup) << "reused";
    EXPECT_EQ(captions(popup), std::vector<std::string>{"trees"});
    unsigned popups = 0;
    // Counts the popups directly under the root widget, so a second one created on the side would
    // be found.
    for (gui::Widget* w : *root->getRootWidget()) popups += gui::Widget::cast<gui::Popup>(w) != nullptr;
    EXPECT_EQ(popups, 1u);

    // The item opens a path built from the separator's folder, textures/ plus trees/, and not from
    // whatever folder is open.
    clickOn(popup->getChild(0));
    EXPECT_STREQ(browser->getPath(), "textures/trees/");
    EXPECT_FALSE(popup->isVisible()) << "the focus moved to the entries";

    clickOn(crumb(1));
    clickOn(popup->getChild(0)); // models
    EXPECT_STREQ(browser->getPath(), "models/");
    EXPECT_EQ(captions(items()), std::vector<std::string>{"rock.bm"});

    // Each item opens its own folder, whatever was pressed before it.
    auto* sounds = gui::Widget::cast<gui::Button>(popup->getChild(1));
    ASSERT_NE(sounds, nullptr);
    // The event is raised directly instead of by a click, so this does not depend on the popup
    // being on screen. The items are still there after models was opened, and each must remember
    // its own folder.
    sounds->eventPressed(sounds);
    EXPECT_STREQ(browser->getPath(), "Sounds/");
}

TEST_F(Browser, TheFirstShowingListsTheDataFolder) {
    gui::Widget* window = root->getWidget<gui::Widget>("assetbrowser");
    window->setVisible(false);
    // SetUp showed the widget directly and that listed nothing, so the entries found below come
    // from the button press.
    EXPECT_EQ(items()->getChildCount(), 0u);
    gui::Button* button = root->getWidget<gui::Button>("browserbtn");
    clickOn(button);
    EXPECT_TRUE(browser->isVisible());
    // No test code set this root; it is in place once the button has opened the browser for the
    // first time.
    EXPECT_STREQ(browser->getRoot(), "data/");
    EXPECT_EQ(captions(crumbs()), std::vector<std::string>{"Root"});
    ASSERT_GT(items()->getChildCount(), 0u);
    EXPECT_EQ(captions(items())[0], "dialogue") << "data/'s folders come first, by name";
    EXPECT_EQ(captions(items())[1], "editor");
    // The same button toggles the window, so a second click hides it again.
    clickOn(button);
    EXPECT_FALSE(browser->isVisible());
}

} // namespace
