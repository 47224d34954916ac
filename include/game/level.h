#pragma once

// The game's one game state: the scene with its cameras, the objects read from the object
// definitions and the map, the player, the terrain foliage and the conversation view. Each
// step it runs the objects and keeps the cameras, the shadow matrix and the sound listener on
// the player; R builds a fresh level from the files, Esc ends the game.

#include <game/world.h>

#include <base/gamestate.h>
#include <script/value.h>

#include <memory>
#include <vector>

namespace base {
class Input;
class OrbitCamera;
class Scene;
class SceneComponent;
class ShaderVars;
class XMLElement;
} // namespace base
namespace gui {
class Root;
}
class CastIndex;
class DialogueView;
class Terrain;
class TerrainFoliage;

class Level : public base::GameState, public World {
public:
    // The script value is the console's root, which the level passes on at a reload but does
    // not read. The GUI root holds the widget "dialogue". Input null: the game's input.
    Level(const script::Value& scriptRoot, gui::Root* gui, base::Input* input = nullptr);
    // Stops the foliage first, then deletes the objects, the cameras, the view and the scene.
    ~Level() override;

    // The file compiled and run into a fresh object; null (with an error line) when the file
    // cannot be read.
    static script::Value loadScript(const char* path);
    // The terrain, the foliage and the objects of a map file; the definitions come from
    // loadScript.
    void loadMap(const char* path, const script::Value& definitions);
    // The same from a map document's root.
    void loadMap(const base::XMLElement& root, const script::Value& definitions);

    void addObject(Object* object);
    // The object leaves the level and the scene but is not deleted.
    void removeObject(Object* object);
    void setActive(Object* object, bool active);

    void update() override;

    RaycastResult raycast(const Ray& ray, float radius, float maxDistance) override;
    // The same answer from asking every object in list order: what raycast must equal.
    RaycastResult raycastEveryObject(const Ray& ray, float radius, float maxDistance) const;
    Player* getPlayer() override { return m_player; }
    const std::vector<Object*>& getObjects() override { return m_objects; }
    bool startTalk(Player* player, Object* npc) override;
    bool isKeyboardTaken() override { return testStateFlags(KEYBOARD_TAKEN); }
    const base::Input* getInput() override;
    void playSound(const char* item) override;
    // The terrain of the last map read, while it is in the level.
    Terrain* getTerrain() override { return m_terrain; }

    const std::vector<Object*>& getActiveObjects() const { return m_activeObjects; }
    base::Scene* getScene() const { return m_scene.get(); }
    base::OrbitCamera* getCamera() const { return m_camera.get(); }
    base::OrbitCamera* getShadowCamera() const { return m_shadowCamera.get(); }
    base::SceneComponent* getSceneComponent() const { return m_sceneComponent; }
    DialogueView* getDialogue() const { return m_dialogue.get(); }
    TerrainFoliage* getFoliage() const { return m_foliage; }
    gui::Root* getGUI() const { return m_gui; }
    // The level made by the reload key, which becomes the next state; null before.
    Level* getReloaded() const { return m_reloaded; }

private:
    void reload();

    std::unique_ptr<base::OrbitCamera> m_camera;
    std::unique_ptr<base::OrbitCamera> m_shadowCamera;
    std::unique_ptr<base::Scene> m_scene;
    std::unique_ptr<CastIndex> m_castIndex; // of m_objects, for raycast
    std::vector<Object*> m_objects;         // in the scene, which owns them while listed
    std::vector<Object*> m_activeObjects;   // a subset of m_objects
    Player* m_player = nullptr;             // also in m_objects
    std::unique_ptr<DialogueView> m_dialogue;
    TerrainFoliage* m_foliage = nullptr;              // a child of the scene root, which owns it
    Terrain* m_terrain = nullptr;                     // also in m_objects
    base::SceneComponent* m_sceneComponent = nullptr; // a component of this state
    base::ShaderVars* m_constants = nullptr;          // the resource system's
    gui::Root* m_gui;                                 // not owned
    base::Input* m_input;                             // not owned
    Level* m_reloaded = nullptr;                      // the state manager's once made
    bool m_replacesLevel = false;                     // made by a reload, not yet stepped
    bool m_warnedConstants = false;
};
