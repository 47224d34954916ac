// The game's own GUI file: it loads silently, its check box shows a mark while on, and the
// dialogue's answer rows can be reached by name.
#include "support/capture.h"
#include "toolkit.h"

#include <gui/button.h>
#include <gui/icon.h>
#include <gui/iconlist.h>
#include <gui/label.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using GameFile = Toolkit;

TEST_F(GameFile, LoadsWithoutMessagesAndNamesItsParts) {
    test::captureOutput();
    root->load(TEST_DATA_DIR "/../../data/gui.xml", nullptr, gui::Root::LOAD_ALL);
    const std::string out = test::capturedOutput();
    // The one line the loader always prints.
    EXPECT_EQ(out, "Loading gui " TEST_DATA_DIR "/../../data/gui.xml\n");

    const gui::IconList* glyphs = root->getIconList("glyphs");
    ASSERT_NE(glyphs, nullptr);
    EXPECT_EQ(glyphs->getCount(), 6);
    gui::Checkbox* box = root->create<gui::Checkbox>("checkbox");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->getIconWidget(), nullptr);
    EXPECT_EQ(box->getIconList(), glyphs);
    EXPECT_EQ(box->getIcon(), -1) << "no mark while off";
    EXPECT_EQ(box->getSelectedIcon(), glyphs->find("cross"));
    box->setChecked(true);
    EXPECT_GE(box->getIconWidget()->getSkinState(), 4) << "the mark follows the box's state";
    delete box;

    gui::Widget* dialogue = root->getWidget<gui::Widget>("dialogue");
    ASSERT_NE(dialogue, nullptr);
    ASSERT_EQ(dialogue->getChildCount(), 6u);
    const char* rows[] = {"answer", "answer2", "answer3", "answer4"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dialogue->getWidget<gui::Label>(rows[i]), dialogue->getChild(2 + i));
}

} // namespace
