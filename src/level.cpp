#include <game/level.h>

#include <game/character.h>
#include <game/dialogue.h>
#include <game/floatingtext.h>
#include <game/foliage.h>
#include <game/object.h>
#include <game/terrain.h>

#include <audio/audio.h>
#include <base/camera.h>
#include <base/cameracontroller.h>
#include <base/drawable.h>
#include <base/file.h>
#include <base/game.h>
#include <base/input.h>
#include <base/model.h>
#include <base/print.h>
#include <base/resources.h>
#include <base/scene.h>
#include <base/scenecomponent.h>
#include <base/shadervars.h>
#include <base/xml.h>
#include <console/consolecomponent.h>
#include <editor/sceneeditor.h>
#include <gui/guicomponent.h>
#include <gui/root.h>
#include <script/script.h>

#include "castindex_local.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr float STEP = 1.0f / 60;

// Up to n floats from the start of the text; the rest keep their values.
void readFloats(const char* text, float* out, int n) {
    if (!text) return;
    for (int i = 0; i < n; ++i) {
        char* end = nullptr;
        const float v = strtof(text, &end);
        if (end == text) return;
        out[i] = v;
        text = end;
    }
}

vec3 readVec3(const base::XMLElement& e, const char* name, const vec3& def) {
    float v[3] = {def.x, def.y, def.z};
    readFloats(e.getAttribute(name), v, 3);
    return vec3(v[0], v[1], v[2]);
}

Quaternion readQuaternion(const base::XMLElement& e, const char* name) {
    float v[4] = {1, 0, 0, 0};
    readFloats(e.getAttribute(name), v, 4);
    return Quaternion(v[0], v[1], v[2], v[3]);
}

// The screen box (y down) of what the object and its children draw, as the camera sees it; empty
// when nothing of it lies in front of the camera.
Rect screenBox(Object& object, const base::Camera& camera, const Point& screen) {
    BoundingBox world;
    world.invalidate();
    const auto take = [&](base::SceneNode& node) {
        node.getDerivedTransform();
        for (base::Drawable* d : node.getDrawables()) {
            d->updateBounds();
            world.include(d->getBounds());
        }
    };
    take(object);
    for (base::SceneNode* child : object.getChildren()) take(*child);
    if (!world.isValid()) {
        world.include(object.getPosition());
        world.include(object.getTopPoint());
    }
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (int k = 0; k < 8; ++k) {
        const vec3 p = camera.project(world.corner(k), screen);
        // Behind the camera or past its far plane.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !(p.z >= 0 && p.z <= 1)) continue;
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, static_cast<float>(screen.y) - p.y);
        y1 = std::max(y1, static_cast<float>(screen.y) - p.y);
    }
    if (x1 < x0) return Rect();
    const auto pixel = [](float v) { return static_cast<int>(std::clamp(v, -1e6f, 1e6f)); };
    return Rect(pixel(std::floor(x0)), pixel(std::floor(y0)), pixel(std::ceil(x1 - x0)) + 1,
                pixel(std::ceil(y1 - y0)) + 1);
}

// Removes every occurrence, the last element moving into each hole.
void eraseUnordered(std::vector<Object*>& list, Object* object) {
    for (size_t i = 0; i < list.size();) {
        if (list[i] == object) {
            list[i] = list.back();
            list.pop_back();
        } else {
            ++i;
        }
    }
}

// A conversation of one line of the other party, without condition or effect.
script::Value inlineDialogue(const char* text) {
    script::Value lines;
    lines.setArray();
    script::Value& line = lines[0];
    line.setObject();
    line["speaker"] = 0;
    line["text"] = text;
    return lines;
}

// The map's document. A file that is missing, no regular file, empty or no XML is named in an
// error line and gives the empty document.
base::XMLDocument readMap(const char* path) {
    size_t size = 0;
    std::unique_ptr<char[]> text = base::readTextFile(path, &size);
    if (!text) {
        struct stat st;
        if (stat(path, &st) != 0)
            base::print("Error: Map %s not found\n", path);
        else
            base::print("Error: Map %s is not a readable file\n", path);
        return base::XMLDocument();
    }
    const char* end = text.get() + size;
    if (std::all_of(const_cast<const char*>(text.get()), end,
                    [](char c) { return isspace(static_cast<unsigned char>(c)); })) {
        base::print("Error: Map %s is empty\n", path);
        return base::XMLDocument();
    }
    base::XMLDocument document = base::XMLDocument::parse(text.get(), path);
    if (!document.getName() || memchr(text.get(), 0, size)) {
        base::print("Error: Map %s is no XML document\n", path);
        return base::XMLDocument();
    }
    return document;
}

// The file of the object definitions.
constexpr const char* DEFINITIONS = "data/object.def";

// A character takes its definition's "ai" when it joins the level; a name that is no mode was
// just reported without the file it came from, which this line names.
void reportInvalidAI(const Object& object, const script::Value& definition) {
    const char* ai = definition.get("ai").getString();
    if (!ai || Character::findAI(ai) >= 0) return;
    const vec3& position = object.getPosition();
    base::print("Error: %s at (%g, %g) has invalid AI '%s' in %s\n", object.getName(), position.x, position.z,
                ai, DEFINITIONS);
}

// Says why a prop of the map draws nothing: its model did not load, holds no mesh, or has no
// mesh of the name it asks for.
void reportEmptyProp(const char* name, const vec3& position, const char* file, bool named) {
    base::Resources* resources = base::Resources::getInstance();
    base::Model* model = resources ? resources->models.getIfLoaded(file) : nullptr;
    if (!model)
        base::print("Error: %s at (%g, %g) has no model '%s'\n", name, position.x, position.z, file);
    else if (model->getMeshCount() == 0)
        base::print("Error: %s at (%g, %g): '%s' holds no mesh\n", name, position.x, position.z, file);
    else if (named)
        base::print("Error: %s at (%g, %g): model '%s' has no mesh of that name\n", name, position.x,
                    position.z, file);
    else
        base::print("Error: %s at (%g, %g): model '%s' has only collision meshes\n", name, position.x,
                    position.z, file);
}

// The lines a script's compile and run report, each said once, with its count when it came
// more than once; at most maxKept different lines are kept, later ones are said at once.
class LineTally {
public:
    void add(std::string_view text) {
        std::string line(text);
        if (line.empty() || line.back() != '\n') line += '\n';
        if (line.rfind("Error:", 0) == 0) ++m_errors;
        const auto found = m_index.find(line);
        if (found != m_index.end()) {
            ++m_lines[found->second].second;
        } else if (m_lines.size() < maxKept) {
            m_index.emplace(line, m_lines.size());
            m_lines.emplace_back(std::move(line), 1);
        } else {
            base::print("%s", line.c_str());
        }
    }
    // Says the kept lines; returns how many lines began "Error:".
    long long say() const {
        for (const auto& [line, count] : m_lines) {
            if (count == 1)
                base::print("%s", line.c_str());
            else
                base::print("%.*s (%lld times)\n", static_cast<int>(line.size() - 1), line.c_str(), count);
        }
        return m_errors;
    }

private:
    static constexpr size_t maxKept = 1000;

    std::vector<std::pair<std::string, long long>> m_lines;
    std::unordered_map<std::string, size_t> m_index;
    long long m_errors = 0;
};

// For tests that drive the whole program: with GAME_PLACES_FILE set, the file holds after
// each step where the characters are and who talks, so that a test can steer the player:
//   step <n> talk <index of the partner or -1> <characters shown> <length> <answers> <selected>
//   <index in the objects> <name> <x> <y> <z> <facing x> <facing z> <ai>   (a line a character)
//   end <n>
// A reader takes the file when its first and last line give the same step.
class PlacesFile {
public:
    static PlacesFile& get() {
        static PlacesFile file;
        return file;
    }
    ~PlacesFile() {
        if (m_fd >= 0) close(m_fd);
    }
    PlacesFile(const PlacesFile&) = delete;
    PlacesFile& operator=(const PlacesFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }

    void write(const std::vector<Object*>& objects, const DialogueView& dialogue) {
        if (m_fd < 0) return;
        ++m_step;
        int partner = -1;
        for (size_t i = 0; i < objects.size(); ++i)
            if (objects[i] == dialogue.getPartner()) partner = static_cast<int>(i);
        std::string text;
        char line[160];
        snprintf(line, sizeof line, "step %llu talk %d %d %d %zu %d\n", m_step, partner, dialogue.getShown(),
                 dialogue.getLength(), dialogue.getOptions().size(), dialogue.getSelected());
        text += line;
        for (size_t i = 0; i < objects.size(); ++i) {
            const auto* character = dynamic_cast<const Character*>(objects[i]);
            if (!character) continue;
            const vec3& p = character->getPosition();
            const vec3 facing = character->getOrientation().zAxis();
            const char* ai = Character::getAIName(character->getAI());
            snprintf(line, sizeof line, "%zu %.40s %.3f %.3f %.3f %.3f %.3f %s\n", i, character->getName(),
                     p.x, p.y, p.z, facing.x, facing.z, ai ? ai : "?");
            text += line;
        }
        snprintf(line, sizeof line, "end %llu\n", m_step);
        text += line;
        if (pwrite(m_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
            (text.size() < m_written && ftruncate(m_fd, static_cast<off_t>(text.size())) != 0)) {
            close(m_fd);
            m_fd = -1;
            return;
        }
        m_written = text.size();
    }

private:
    PlacesFile() {
        if (const char* path = getenv("GAME_PLACES_FILE"); path && *path)
            m_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }

    int m_fd = -1;
    unsigned long long m_step = 0;
    size_t m_written = 0;
};

} // namespace

Level::Level(const script::Value& scriptRoot, gui::Root* gui, base::Input* input)
    : base::GameState(false), m_gui(gui), m_input(input) {
    (void)scriptRoot;
    m_castIndex = std::make_unique<CastIndex>();
    m_scene = std::make_unique<base::Scene>();
    m_camera = std::make_unique<base::OrbitCamera>(90.0f, 0.0f, 0.1f, 200.0f);
    m_camera->setAngles(0, 1, 5);
    m_shadowCamera = std::make_unique<base::OrbitCamera>(90.0f, 0.0f, 1.0f, 10000.0f);
    m_shadowCamera->setOrthographic(30, 30, 10, -10);
    // Above the target, towards the light of the shaders: this orbit camera puts a positive
    // pitch above its target, and its box's depth always grows away from it.
    m_shadowCamera->setAngles(1, 1, 1);

    base::Resources* resources = base::Resources::getInstance();
    base::CompositorGraph* graph = resources ? resources->graphs.get("Main") : nullptr;
    m_sceneComponent = new base::SceneComponent(m_scene.get(), m_camera.get(), graph);
    addComponent(m_sceneComponent);
    if (m_sceneComponent->getCompositor())
        m_sceneComponent->getCompositor()->setCamera("shadow", m_shadowCamera.get());
    m_constants = resources ? resources->shaderVars.getIfLoaded("constants") : nullptr;

    m_dialogue =
        std::make_unique<DialogueView>(gui ? gui->getWidget<gui::Widget>("dialogue") : nullptr, input);

    script::Value definitions = loadScript(DEFINITIONS);
    m_player = new Player(definitions["player"]);
    m_player->setName("Player");
    addObject(m_player);
    reportInvalidAI(*m_player, definitions["player"]);
    loadMap("data/map.xml", definitions);
}

Level::~Level() {
    // The foliage's workers read the terrain: they stop before anything they read goes.
    if (m_foliage) {
        // The scene root gives the foliage back; it goes at the end of this block.
        m_foliage->removeFromParent();
        const std::unique_ptr<TerrainFoliage> foliage(std::exchange(m_foliage, nullptr));
    }
    // Every object leaves: none is looked for in the active list.
    m_activeObjects.clear();
    while (!m_objects.empty()) {
        // Taken from the scene, the object is ours to end.
        const std::unique_ptr<Object> object(m_objects.front());
        removeObject(object.get());
    }
    m_player = nullptr;
    m_dialogue.reset();
    // The editor and the scene component point into the scene: they go before it.
    const std::vector<base::GameStateComponent*> components = getUpdateList();
    for (base::GameStateComponent* c : components)
        if (c != this) removeComponent(c);
    m_sceneComponent = nullptr;
    m_camera.reset();
    m_shadowCamera.reset();
    m_scene.reset();
}

script::Value Level::loadScript(const char* path) {
    script::Value root;
    std::unique_ptr<char[]> text = base::readTextFile(path);
    script::Script script;
    std::vector<std::string> compileLines;
    const bool compiled = text && script.compile(text.get(), &compileLines);
    LineTally tally;
    for (const std::string& line : compileLines) tally.add(line);
    if (!compiled) {
        tally.say();
        base::print("Error: Failed to load script %s\n", path ? path : "");
        return script::Value();
    }
    root.setObject();
    script.run(root, [&tally](std::string_view line) { tally.add(line); });
    if (const long long errors = tally.say())
        base::print("Error: Script %s gave %lld error%s while it ran\n", path, errors,
                    errors == 1 ? "" : "s");
    return root;
}

void Level::loadMap(const char* path, const script::Value& definitions) {
    loadMap(readMap(path).getRoot(), definitions);
}

void Level::loadMap(const base::XMLElement& root, const script::Value& definitions) {
    const float maxHeight = static_cast<float>(root.getInt("max", 300));
    const std::string heightmap =
        std::string("./data/") + root.getChild("terrain").getChild("data").getAttribute("file", "");
    Terrain* terrain = new Terrain(heightmap.c_str(), maxHeight);
    addObject(terrain);
    m_terrain = terrain;

    const base::XMLElement& foliage = root.getChild("foliage");
    if (foliage.isValid()) {
        m_foliage = new TerrainFoliage(terrain, 1);
        m_foliage->setName("Foliage");
        m_scene->addNode(m_foliage);
        m_foliage->loadLayers(foliage);
    }

    std::map<std::string, script::Value> dialogues;
    for (const base::XMLElement& e : root.getChild("objects")) {
        if (e.getKind() != base::XMLElement::ELEMENT) continue;
        const char* name = e.getAttribute("name", "");
        const vec3 position = readVec3(e, "position", vec3(0, 0, 0));
        const Quaternion orientation = readQuaternion(e, "orientation");
        if (strcmp(name, "Node1") == 0) {
            if (m_player) m_player->setTransform(position, orientation);
            continue;
        }
        const char* data = e.getAttribute("data", "");
        Object* object = nullptr;
        std::string dialogue;
        if (strncmp(name, "Node", 4) == 0) {
            const script::Value& definition = definitions.get(data);
            if (definition.isNull()) {
                base::print("Error: %s at (%g, %g) has invalid type '%s'\n", name, position.x, position.z,
                            data);
                continue;
            }
            object = new Character(definition);
            object->setName(data);
            if (const char* d = definition.get("dialogue").getString()) dialogue = d;
        } else {
            const int mesh = e.getInt("mesh", -1);
            const char* file = e.getAttribute("file", "");
            object = new StaticObject(file, mesh >= 0 ? name : nullptr);
            if (object->getDrawableCount() == 0) reportEmptyProp(name, position, file, mesh >= 0);
            dialogue = data;
        }
        object->setTransform(position, orientation, readVec3(e, "scale", vec3(1, 1, 1)));
        addObject(object);
        if (strncmp(name, "Node", 4) == 0) reportInvalidAI(*object, definitions.get(data));

        if (dialogue.empty()) continue;
        auto cached = dialogues.find(dialogue);
        if (cached == dialogues.end()) {
            script::Value lines = dialogue.find(' ') != std::string::npos
                                      ? inlineDialogue(dialogue.c_str())
                                      : loadDialogue(("./data/dialogue/" + dialogue).c_str());
            cached = dialogues.emplace(dialogue, std::move(lines)).first;
        }
        if (cached->second.toBool()) object->getData()["dialogue"] = cached->second;
    }
}

void Level::addObject(Object* object) {
    if (!object || object->m_level == this) return;
    m_objects.push_back(object);
    m_castIndex->add(object, m_objects.size() - 1);
    if (object->m_active) m_activeObjects.push_back(object);
    object->m_level = this;
    if (auto* character = dynamic_cast<Character*>(object)) character->setWorld(this);
    m_scene->addNode(object);
    object->addedToLevel();
}

void Level::removeObject(Object* object) {
    if (!object || object->m_level != this) return;
    if (object->m_active) eraseUnordered(m_activeObjects, object);
    m_castIndex->remove(object);
    // Listed once (addObject takes an object only once); the last object moves into the hole,
    // and the index follows it there.
    const size_t at =
        static_cast<size_t>(std::find(m_objects.begin(), m_objects.end(), object) - m_objects.begin());
    if (at < m_objects.size()) {
        m_objects[at] = m_objects.back();
        m_objects.pop_back();
        if (at < m_objects.size()) m_castIndex->setPlace(m_objects[at], at);
    }
    object->m_level = nullptr;
    if (object == m_terrain) m_terrain = nullptr;
    if (auto* character = dynamic_cast<Character*>(object)) character->setWorld(nullptr);
    object->removeFromParent();
}

void Level::setActive(Object* object, bool active) {
    if (!object) return;
    if (object->m_level && object->m_active == active) return;
    if (active)
        m_activeObjects.push_back(object);
    else
        eraseUnordered(m_activeObjects, object);
    object->m_active = active;
}

const base::Input* Level::getInput() {
    return m_input ? m_input : base::Game::getInput();
}

void Level::playSound(const char* item) {
    audio::play(0, item);
}

void Level::update() {
    if (m_replacesLevel) {
        // The level this one replaced is freed by its first step. The heap keeps free pages
        // up to a high trim threshold (startgame.cpp), which would hold the old level's.
        m_replacesLevel = false;
        malloc_trim(0);
    }
    const base::Input* input = getInput();
    // Keys typed into the console or a text box are not the level's.
    const bool keys = input && !testStateFlags(KEYBOARD_TAKEN);
    if (keys && input->wasKeyPressed(base::Key::Escape)) setNextState(nullptr);

    if (m_dialogue->update(STEP, keys)) setStateFlags(KEYBOARD_TAKEN);
    // An object's update may change the list.
    for (size_t i = 0; i < m_activeObjects.size(); ++i) m_activeObjects[i]->update(STEP);

    if (m_player) {
        const vec3 position = m_player->getPosition();
        if (m_foliage) m_foliage->update(position);
        m_camera->setTarget(position);
        m_shadowCamera->setTarget(position);
        if (m_constants) {
            m_constants->setMatrix("shadowMatrix", m_shadowCamera->getShadowMatrix());
        } else if (!m_warnedConstants) {
            base::print("Warning: No shader variable set constants: shadows are off\n");
            m_warnedConstants = true;
        }
        audio::setListenerPosition(position);
        audio::setPosition(0, position);
        // The conversation panel keeps the player in sight, and the partner where it can; a
        // conversation begun in this step is placed before it is drawn.
        if (m_gui && m_dialogue->isActive()) {
            const Point screen = m_gui->getSize();
            Object* partner = m_dialogue->getPartner();
            m_dialogue->setKeepClear(screenBox(*m_player, *m_camera, screen),
                                     partner ? screenBox(*partner, *m_camera, screen) : Rect());
        }
    }

    if (PlacesFile::get().isOpen()) PlacesFile::get().write(m_objects, *m_dialogue);

    if (keys && input->wasKeyPressed(base::Key::R)) reload();
}

void Level::reload() {
    if (m_reloaded || !getManager()) return;
    script::Value variables;
    if (auto* console = getComponent<base::ConsoleComponent>()) variables = console->variables();
    gui::Root* gui = m_gui;
    if (auto* component = getComponent<base::GUIComponent>()) gui = component->getRoot();
    m_reloaded = new Level(variables, gui, m_input);
    m_reloaded->addComponent(new editor::SceneEditor());
    m_reloaded->m_replacesLevel = true;
    FloatingText::reset();
    setNextState(m_reloaded);
}

bool Level::startTalk(Player* player, Object* npc) {
    if (!npc || m_dialogue->isActive()) return false;
    const script::Value& lines = npc->getData()["dialogue"];
    if (!lines.toBool()) return false;
    // The view keeps its own reference to the lines.
    const script::Value conversation = lines;
    m_dialogue->start(conversation, player, npc);
    if (player) player->setTalkTarget(npc);
    npc->setTalkTarget(player);
    playSound("blip");
    return true;
}

RaycastResult Level::raycast(const Ray& ray, float radius, float maxDistance) {
    return m_castIndex->cast(ray, radius, maxDistance);
}

RaycastResult Level::raycastEveryObject(const Ray& ray, float radius, float maxDistance) const {
    RaycastResult result;
    result.distance = maxDistance;
    for (Object* object : m_objects)
        if (object->intersectRay(ray, radius, result.distance, result.normal)) result.object = object;
    if (result.object) result.normal.normalise();
    return result;
}
