#include <game/action.h>
#include <game/floatingtext.h>
#include <game/level.h>
#include <game/modelextensions.h>
#include <game/startgame.h>

#include <audio/audio.h>
#include <base/file.h>
#include <base/game.h>
#include <base/input.h>
#include <base/print.h>
#include <base/resources.h>
#include <console/consolecomponent.h>
#include <editor/sceneeditor.h>
#include <gui/font.h>
#include <gui/guicomponent.h>
#include <gui/root.h>
#include <script/value.h>

#include <malloc.h>

#include <memory>

namespace {

// Blocks from this size on are mapped on their own and given back when freed.
constexpr int MMAP_THRESHOLD = 128 * 1024;
// Free memory at the top of a heap beyond this is given back to the system.
constexpr int TRIM_THRESHOLD = 64 * 1024 * 1024;
// Room the heap grows by beyond each request: pages are only reserved, not touched.
constexpr int TOP_PAD = 32 * 1024 * 1024;

} // namespace

StartedGame::StartedGame() = default;
StartedGame::StartedGame(StartedGame&&) noexcept = default;
StartedGame& StartedGame::operator=(StartedGame&&) noexcept = default;
StartedGame::~StartedGame() = default;

StartedGame startGame(script::Value& scriptRoot) {
    // A reload frees and rebuilds megabytes of terrain, meshes and pixels. The allocator's
    // default raises its mmap threshold on each large free, so the next level's buffers land
    // on the heap beside small live blocks and the heap keeps growing; a fixed threshold
    // gives large buffers back to the system when they go. Fixing it also fixes the trim
    // threshold, at the same 128 KiB unless set: then every draw call's scratch freed at the
    // heap's top gives pages back that the next draw faults in again. Free space is kept up to
    // the trim threshold instead. A block above the mmap threshold is mapped on its own only
    // when the heap's free top is too small for it: the driver's megabyte of scratch in some
    // draws was then mapped and unmapped on each, until a small block grew the heap. Growing
    // it by a large pad keeps its top free for such blocks.
    mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
    mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD);
    mallopt(M_TOP_PAD, TOP_PAD);

    base::Game* game = base::Game::create(1280, 1024, 32, false, 60, 0);
    // Everything below draws or loads through the window's GL context: without it nothing is
    // made.
    if (!game->canRun()) {
        base::flushOutput();
        return StartedGame();
    }

    base::Input* input = base::Game::getInput();
    input->bindKeys(Action::Up, base::Key::W, base::Key::Up);
    input->bindKeys(Action::Down, base::Key::S, base::Key::Down);
    input->bindKeys(Action::Left, base::Key::A, base::Key::Left);
    input->bindKeys(Action::Right, base::Key::D, base::Key::Right);
    input->bindKeys(Action::Use, base::Key::E, base::Key::Enter);
    input->bindKeys(Action::Attack, base::Key::LeftCtrl, base::Key::X, base::Key::Space);

    StartedGame started;
    started.consoleFont = std::make_unique<gui::Font>("helvetica", 24);
    // Owned by the GUI component once it is added.
    gui::Root* gui = new gui::Root(base::Game::getSize());

    started.resources = std::make_unique<base::Resources>();
    base::Resources* resources = started.resources.get();
    resources->addPath("data");
    resources->loadResourceFile("data/compositor.xml");
    // The loader reads a file it cannot open as an empty one: the game names it.
    if (!base::isReadableFile("data/gui.xml")) base::print("Error: Gui file data/gui.xml not found\n");
    gui->load("data/gui.xml", nullptr, gui::Root::LOAD_ALL);

    audio::init(true);
    audio::loadSoundbank("data/audio.xml");
    const int musicObject = audio::createObject();
    audio::play(musicObject, "music");

    registerModelExtensions();

    scriptRoot.setObject();

    Level* level = new Level(scriptRoot, gui);
    level->addComponent(new base::GUIComponent(gui, 1.0f));
    level->addComponent(new base::ConsoleComponent(scriptRoot, started.consoleFont.get()));
    level->addComponent(new editor::SceneEditor());
    level->addComponent(new FloatingText(3.0f, 0.4f));

    game->setState(level);
    started.level = level;
    return started;
}
