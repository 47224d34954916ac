/*
 * Steps characters and players through a small world and checks their AI modes, movement,
 * collisions, fighting, talking and tools. StandIn takes the level's place: it answers rays by a
 * plain loop over its objects and records the talks and sounds asked for, which the tests then
 * count. CharacterGL puts a terrain and a wall first in that world, and its add helper enters a
 * character in both the scene and the object list. Its step helper then updates the objects, the
 * input and the scene, in that order. Tests that run several cases take their characters out of
 * both places before deleting them, leaving terrain and wall for the next case.
 */
#include "support/game_support.h"

#include <base/animationbank.h>
#include <base/animationcontroller.h>
#include <base/input.h>
#include <base/model.h>
#include <base/scene.h>
#include <base/skeleton.h>
#include <game/action.h>
#include <game/character.h>
#include <game/modelextensions.h>
#include <game/terrain.h>
#include <game/tifffile.h>
#include <game/tool.h>
#include <game/world.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr float STEP = 1 / 60.0f;

// Both the range and the evenness are checked: the extremes must come within 0.01 of the ends, and
// six bins of width 1 must fill about equally.
TEST(CharacterWander, GoalOffsetsAreUniformInPlusMinusThree) {
    int bins[6] = {};
    float low = 3, high = -3;
    for (int i = 0; i < 10000; ++i) {
        const float v = Character::wanderOffset();
        ASSERT_GE(v, -3.0f);
        ASSERT_LE(v, 3.0f);
        low = std::min(low, v);
        high = std::max(high, v);
        // v + 3 runs from 0 to 6, so -2.5 falls in bin 0. Exactly 3 would give 6, which the
        // minimum puts in the last bin.
        ++bins[std::min(5, static_cast<int>(v + 3))];
    }
    EXPECT_LT(low, -2.99f);
    EXPECT_GT(high, 2.99f);
    // The expected count is 1666 with a standard deviation of about 37, so a margin of 200 is over
    // five deviations and a fair generator will hardly ever fail.
    for (int n : bins) EXPECT_NEAR(n, 10000 / 6, 200);
}

// A name's place in this list is its mode number, so the order here must match the one in
// Character. Lookup minds upper and lower case; an unknown or null name gives -1, and a number
// past the end gives null.
TEST(CharacterAI, ModeNames) {
    const char* names[] = {"none", "static", "wander", "follow", "flee", "talk", "attack"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Character::findAI(names[i]), i);
        EXPECT_STREQ(Character::getAIName(i), names[i]);
    }
    EXPECT_EQ(Character::findAI("Wander"), -1);
    EXPECT_EQ(Character::findAI(nullptr), -1);
    EXPECT_EQ(Character::getAIName(7), nullptr);
}

// The level as characters see it: its objects, rays against them, the talks asked for, the
// keys and the sounds played.
class StandIn : public World {
public:
    // The terrain and the wall come first and characters after them; the tests' clean-up relies on
    // this order.
    std::vector<Object*> objects;
    Player* player = nullptr;
    std::vector<std::pair<Player*, Object*>> talks;
    std::vector<std::string> sounds;
    base::Input input;
    bool keyboardTaken = false;
    Terrain* terrain = nullptr; // whose edge characters keep inside; none by default

    // r.distance starts at the reach and each hit shortens it, so an object reports a hit only if
    // it is nearer than those before, and the last to report is the nearest. The normal is
    // normalised only on a hit, as a miss leaves nothing to normalise.
    RaycastResult raycast(const Ray& ray, float radius, float maxDistance) override {
        RaycastResult r;
        r.distance = maxDistance;
        for (Object* o : objects)
            if (o->intersectRay(ray, radius, r.distance, r.normal)) r.object = o;
        if (r.object) r.normal.normalise();
        return r;
    }
    Player* getPlayer() override { return player; }
    const std::vector<Object*>& getObjects() override { return objects; }
    // Accepts the request at once without opening a dialogue, so a test can count how often one
    // was asked for.
    bool startTalk(Player* p, Object* npc) override {
        talks.emplace_back(p, npc);
        return true;
    }
    bool isKeyboardTaken() override { return keyboardTaken; }
    const base::Input* getInput() override { return &input; }
    void playSound(const char* item) override { sounds.emplace_back(item); }
    Terrain* getTerrain() override { return terrain; }

    int count(const char* item) const {
        return static_cast<int>(std::count(sounds.begin(), sounds.end(), item));
    }
};

// Key scan codes of the actions 0-5: W, S, A, D, E and X.
const int SCAN[6] = {0x11, 0x1F, 0x1E, 0x20, 0x12, 0x2D};

// A 65 x 65 terrain, flat at 0 for x below 44 and rising 3 units per unit beyond, with a wall
// (x 35.9 to 36.1, y 0 to 2, z 20 to 44) on the flat part.
class CharacterGL : public GameGL {
protected:
    base::Scene scene;
    StandIn world;
    Terrain* terrain = nullptr;
    StaticObject* wall = nullptr;

    // The key tables are set up before keys are bound. The bindings follow the order of SCAN,
    // which lets press take an action number.
    void SetUp() override {
        GameGL::SetUp();
        registerModelExtensions();
        base::Input::initKeyTables();
        world.input.bindKey(Action::Up, base::Key::W);
        world.input.bindKey(Action::Down, base::Key::S);
        world.input.bindKey(Action::Left, base::Key::A);
        world.input.bindKey(Action::Right, base::Key::D);
        world.input.bindKey(Action::Use, base::Key::E);
        world.input.bindKey(Action::Attack, base::Key::X);

        // A thousand sample units make one unit of height. At x = 54 the sample is 10 * 3 * 1000 =
        // 30000, a height of 30; the largest, at x = 64, is 60000 and still fits 16 bits.
        std::vector<uint16_t> samples(65 * 65);
        for (int z = 0; z < 65; ++z)
            for (int x = 0; x < 65; ++x)
                samples[z * 65 + x] = static_cast<uint16_t>(std::max(0, x - 44) * 3 * 1000);
        placeGround("ramp.tif", 65, samples, "wall.xml", box(35.9f, 36.1f, 0, 2, 20, 44));
    }

    // A square terrain of those heights (a unit a step, 65.535 high at the largest sample) and a
    // wall of that mesh, the world's first two objects.
    void placeGround(const char* heightmap, int size, const std::vector<uint16_t>& samples,
                     const char* wallFile, const std::string& wallMesh) {
        const std::string path = (dir / heightmap).string();
        ASSERT_TRUE(TiffFile::create(path.c_str(), size, size, 1, 16, TiffFile::WRITE, samples.data(), 0));
        // With the largest sample, 65535, at a height of 65.535, a sample of 3000 stands for 3
        // units.
        terrain = new Terrain(path.c_str(), 65.535f);
        scene.addNode(terrain);
        world.objects.push_back(terrain);
        std::ofstream(dir / wallFile) << "<model version=\"2\">" << wallMesh << "</model>";
        wall = new StaticObject(wallFile);
        scene.addNode(wall);
        world.objects.push_back(wall);
        // Brings the derived transforms up to date before a character casts its first ray.
        scene.update();
    }

    // The bits of k choose the corner: bit 0 the x side, bit 1 the y side and bit 2 the z side.
    // Corner 5, for example, is (x1, y0, z1).
    static std::string box(float x0, float x1, float y0, float y1, float z0, float z1) {
        std::string v;
        for (int k = 0; k < 8; ++k)
            v += std::to_string(k & 1 ? x1 : x0) + " " + std::to_string(k & 2 ? y1 : y0) + " " +
                 std::to_string(k & 4 ? z1 : z0) + " ";
        // Two triangles a side, wound so that the cross product of their edges points out of the
        // box. The first two, 0 4 6 and 0 6 2, make the x0 side.
        const char* faces = "0 4 6 0 6 2 1 3 7 1 7 5 0 1 5 0 5 4 2 6 7 2 7 3 0 2 3 0 3 1 4 5 7 4 7 6";
        return std::string("<mesh name=\"wall\" size=\"8\"><vertices>") + v +
               "</vertices><polygons size=\"12\">" + faces + "</polygons></mesh>";
    }

    // A null argument leaves its key out altogether, so a definition without a model differs from
    // one naming a file that is missing.
    static script::Value definition(const char* model, const char* ai = nullptr) {
        script::Value d;
        if (model) d["model"] = model;
        if (ai) d["ai"] = ai;
        return d;
    }

    // Position and world are set before addedToLevel, which comes last: a wanderer, for instance,
    // takes its starting position as its first goal.
    template <class T>
    T* add(T* c, const vec3& position) {
        c->setPosition(position);
        c->setWorld(&world);
        scene.addNode(c);
        world.objects.push_back(c);
        c->addedToLevel();
        return c;
    }
    Character* addCharacter(const vec3& position, const char* ai = nullptr,
                            const char* model = "villager.xml") {
        return add(new Character(definition(model, ai)), position);
    }
    // world.player changes only after add returns, so during addedToLevel the world still gives
    // the previous player, or null.
    Player* addPlayer(const vec3& position, const char* model = "hero.xml") {
        world.player = add(new Player(definition(model)), position);
        return world.player;
    }

    // The action is an index into SCAN, 0 to 5, and a key stays down until it is released by a
    // second call.
    void press(int action, bool down) { world.input.keyEvent(SCAN[action], down); }
    // Steps every character, the keys' went-down flags lasting one step.
    void step(int steps = 1, float dt = STEP) {
        // The input is updated after the characters, so they see a fresh key press in exactly one
        // step. The scene comes last, so that the next step's rays meet the objects where this one
        // left them.
        for (int i = 0; i < steps; ++i) {
            for (Object* o : world.objects) o->update(dt);
            world.input.update();
            scene.update();
        }
    }
};

TEST_F(CharacterGL, ModelsHaveTheBonesAndClips) {
    for (const char* name : {"hero.xml", "villager.xml"}) {
        // An ASSERT inside the lambda leaves only the lambda; the check of the captured text still
        // runs.
        std::string out = capture([&] {
            Character c(definition(name));
            ASSERT_NE(c.getAnimation(), nullptr) << name;
            const base::Skeleton* skeleton = c.getAnimation()->getSkeleton();
            for (const char* bone : {"root", "foot.L", "foot.R", "tool"})
                EXPECT_NE(skeleton->getBone(bone), nullptr) << bone;
            base::AnimationBank* bank = c.getAnimation()->getBank();
            for (const char* clip : {"idle", "walk", "run", "Attack", "Flinch", "Die"})
                EXPECT_NE(bank->pick(base::AnimationID(clip), 0), nullptr) << clip;
            // The list is in order of speed, the walk at about 2 units a second and the run at
            // about 6. Other tests take their distances from these speeds.
            ASSERT_EQ(bank->getSpeedList().size(), 2u);
            EXPECT_NEAR(bank->getSpeedList()[0]->speed, 2, 0.2f);
            EXPECT_NEAR(bank->getSpeedList()[1]->speed, 6, 0.4f);
        });
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    }
}

TEST_F(CharacterGL, DataBindingsAndModes) {
    Character* c = addCharacter(vec3(10, 0, 10), "wander");
    EXPECT_EQ(c->getAI(), Character::WANDER);
    EXPECT_TRUE(c->isActive());
    EXPECT_FLOAT_EQ(c->getData().get("health").toFloat(), 50);
    // Health is bound both ways: a value written to the script data is what getHealth returns.
    c->getData()["health"] = 30.0f;
    EXPECT_FLOAT_EQ(c->getHealth(), 30);
    EXPECT_EQ(c->getData().get("goal").toVec3(), vec3(10, 0, 10));

    // An unknown name prints a message and leaves the mode as it was, while a null name is passed
    // over in silence.
    std::string out = capture([&] { c->setAI("dance"); });
    EXPECT_EQ(out, "Invalid AI dance\n");
    EXPECT_EQ(c->getAI(), Character::WANDER);
    c->setAI(nullptr);
    EXPECT_EQ(c->getAI(), Character::WANDER);
    // The player has to exist before the talk mode is set, since that mode takes the world's
    // player as its target.
    Player* p = addPlayer(vec3(20, 0, 20));
    EXPECT_EQ(p->getAI(), Character::NONE);
    c->setAI("talk");
    EXPECT_EQ(c->getTarget(), p);
    // Goes back to the mode given in the definition, here wander, not to the one set last.
    c->resetAI();
    EXPECT_EQ(c->getAI(), Character::WANDER);
}

TEST_F(CharacterGL, ToolIsHeldAtTheToolBoneAndReplaced) {
    script::Value d = definition("villager.xml");
    d["equip"] = "sword.xml";
    Character* c = add(new Character(d), vec3(10, 0, 10));
    Tool* sword = c->getTool();
    ASSERT_NE(sword, nullptr);
    // The tool is a child node of the character, which is why the child counts below show whether
    // an old tool was really taken off.
    EXPECT_EQ(sword->getParent(), c);
    EXPECT_EQ(sword->getOwner(), c);
    EXPECT_STREQ(sword->getBone(), "tool");
    EXPECT_STREQ(c->getData().get("tool").getString(), "sword.xml");

    // A dialogue's "equip" request is applied and removed at the next talk.
    c->getData()["equip"] = "rock.xml";
    c->setTalkTarget(nullptr);
    EXPECT_FALSE(c->getData().has("equip"));
    ASSERT_NE(c->getTool(), nullptr);
    EXPECT_STREQ(c->getTool()->getName(), "rock.xml");
    // One child, not two: the rock has replaced the sword.
    EXPECT_EQ(c->getChildCount(), 1u);
    c->equip(nullptr);
    EXPECT_EQ(c->getTool(), nullptr);
    EXPECT_EQ(c->getChildCount(), 0u);
    EXPECT_TRUE(c->getData().get("tool").isNull());
}

// Each mode with the player near or far, the character damaged, weak or killed.
TEST_F(CharacterGL, AITransitions) {
    // A row sets up the mode, distance, health and damage, then gives what should hold after its
    // steps. The transitions have rows of only 1 or 2 steps, to catch the change itself before the
    // character goes on to something else.
    struct Case {
        const char* what;
        const char* definitionAI; // the mode to fall back to
        const char* mode;         // the mode at the start
        float playerDistance;
        bool targetsPlayer;
        float health;
        float damage; // by the player, before the steps; 0 for none
        int steps;
        int expectMode;
        bool expectTargetsPlayer;
        size_t expectTalks;
        float expectPlayerHealth;
    };
    // Damage of 10 makes a wanderer with 40 health left flee, but one with 15 left fight back. A
    // static character with 40 left stays as it is, while with 15 left it too attacks.
    const Case cases[] = {
        {"none stays", "none", "none", 0.5f, false, 50, 0, 30, Character::NONE, false, 0, 50},
        {"static near faces", "static", "static", 2, true, 50, 0, 30, Character::STATIC, true, 0, 50},
        {"static far keeps", "static", "static", 20, true, 50, 0, 30, Character::STATIC, true, 0, 50},
        {"static damaged stays", "static", "static", 2, false, 50, 10, 30, Character::STATIC, false, 0, 50},
        {"wander damaged flees", "wander", "wander", 2, false, 50, 10, 1, Character::FLEE, true, 0, 50},
        {"follow near keeps", "wander", "follow", 3, true, 50, 0, 30, Character::FOLLOW, true, 0, 50},
        {"follow far drops", "wander", "follow", 10, true, 50, 0, 2, Character::WANDER, false, 0, 50},
        {"follow damaged flees", "static", "follow", 3, true, 50, 10, 1, Character::FLEE, true, 0, 50},
        {"flee near keeps", "static", "flee", 3, true, 50, 0, 1, Character::FLEE, true, 0, 50},
        {"flee far returns", "static", "flee", 9, true, 50, 0, 2, Character::STATIC, false, 0, 50},
        {"flee without target returns", "wander", "flee", 3, false, 50, 0, 1, Character::WANDER, false, 0,
         50},
        {"talk near asks", "talk", "talk", 0.5f, true, 50, 0, 1, Character::TALK, true, 1, 50},
        {"talk far waits", "talk", "talk", 10, true, 50, 0, 30, Character::TALK, true, 0, 50},
        {"attack near hits once", "attack", "attack", 0.5f, true, 50, 0, 35, Character::ATTACK, true, 0, 45},
        {"attack far drops", "static", "attack", 25, true, 50, 0, 2, Character::STATIC, false, 0, 50},
        {"weak fights back", "static", "static", 0.5f, false, 25, 10, 1, Character::ATTACK, true, 0, 50},
        {"weak wanderer fights back", "wander", "wander", 0.5f, false, 25, 10, 1, Character::ATTACK, true, 0,
         50},
        {"killed lies still", "wander", "wander", 0.5f, false, 10, 10, 30, Character::NONE, true, 0, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world.talks.clear();
        Player* p = addPlayer(vec3(20, 0, 20));
        // The distance is laid off along x on the flat part: the farthest row, 25, puts the
        // character at x = 45, just past the foot of the ramp.
        Character* npc = addCharacter(vec3(20 + c.playerDistance, 0, 20), c.definitionAI);
        npc->getData()["dialogue"] = "hello there";
        // The mode is set before the target, because setting a mode can choose a target of its
        // own, as talk does.
        npc->setAI(c.mode);
        npc->setTarget(c.targetsPlayer ? p : nullptr);
        npc->getData()["health"] = c.health;
        if (c.damage > 0) {
            // damage returns true when the blow kills, which includes health falling to exactly 0,
            // as in the last row with 10 taken from 10.
            EXPECT_EQ(npc->damage(c.damage, p), c.health <= c.damage);
        }
        step(c.steps);
        EXPECT_EQ(npc->getAI(), c.expectMode);
        EXPECT_EQ(npc->getTarget(), c.expectTargetsPlayer ? p : nullptr);
        EXPECT_EQ(world.talks.size(), c.expectTalks);
        if (c.expectTalks) {
            EXPECT_EQ(world.talks[0], std::make_pair(p, static_cast<Object*>(npc)));
        }
        EXPECT_FLOAT_EQ(p->getHealth(), c.expectPlayerHealth);
        // Death takes the dialogue away, so a body cannot be talked to.
        EXPECT_EQ(npc->getData().has("dialogue"), npc->getHealth() > 0);
        // Cuts the list back to terrain and wall. Both characters leave the scene before they are
        // deleted, and the player pointer is cleared so that the next case does not begin with a
        // dangling one.
        world.objects.resize(2);
        scene.getRoot()->removeChild(npc);
        scene.getRoot()->removeChild(p);
        delete npc;
        delete p;
        world.player = nullptr;
    }
}

// Walking into the wall at an angle slides along it; the sphere never passes its face.
TEST_F(CharacterGL, WallSlidesAndNeverPasses) {
    struct Case {
        const char* what;
        vec3 direction;
        float expectSlide; // at least this far along z
    };
    const Case cases[] = {{"at an angle", vec3(1, 0, 0.5f), 1.0f}, {"head on", vec3(1, 0, 0), 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Character* walker = addCharacter(vec3(34, 0, 30), "none");
        // With the mode "none" no AI steers, so the walker keeps this heading and only the wall
        // can change its path.
        walker->face(c.direction, 10);
        walker->getAnimation()->setSpeed(2);
        float maxX = 0;
        // Four seconds at 2 a second would cover about 8 units, while the wall's face is only 1.9
        // away, so the walker spends most of the time pressed against it.
        for (int i = 0; i < 240; ++i) {
            step();
            // The largest x over the whole walk is kept, since the end position alone would miss a
            // brief dip into the wall.
            maxX = std::max(maxX, walker->getPosition().x);
        }
        // The centre must stop between 0.15 and 0.3 short of the face. The upper check rules out
        // passing it, the lower one rules out never having arrived.
        EXPECT_LT(maxX, 35.9f - 0.15f);
        EXPECT_GT(maxX, 35.9f - 0.3f); // it reached the wall
        EXPECT_GE(walker->getPosition().z - 30, c.expectSlide);
        if (c.expectSlide == 0) {
            // Head on there is no sideways part to slide with, so z must hardly change.
            EXPECT_NEAR(walker->getPosition().z, 30, 0.05f);
        }
        EXPECT_NEAR(walker->getPosition().y, 0, 1e-3f);
        world.objects.pop_back();
        scene.getRoot()->removeChild(walker);
        delete walker;
    }
}

TEST_F(CharacterGL, SteepSlopesPushDownhill) {
    // The ramp's normal is (-3, 1, 0) / sqrt(10): 10 dt of its horizontal part each step.
    Character* c = addCharacter(vec3(54, 30, 10), "none");
    // Starts half a unit above level ground and must be set down on it without any sideways push.
    Character* flat = addCharacter(vec3(20, 0.5f, 10), "none");
    step();
    // About 0.158 units a step: 10 / 60 times 3 / 3.162.
    const float pushed = 10 * STEP * 3 / std::sqrt(10.0f);
    EXPECT_NEAR(c->getPosition().x, 54 - pushed, 1e-3f);
    EXPECT_NEAR(c->getPosition().y, 30, 1e-3f); // snapped before the push
    step(10);
    // Eleven steps in all, so about 1.74 units down the slope.
    EXPECT_NEAR(c->getPosition().x, 54 - 11 * pushed, 1e-2f);
    // The height is taken before the push, so it lags one step behind: 0.158 along x on a slope of
    // 3 is about 0.47, just inside the tolerance.
    EXPECT_NEAR(c->getPosition().y, terrain->getHeight(c->getPosition()), 0.5f);
    EXPECT_NEAR(flat->getPosition().x, 20, 1e-5f);
    EXPECT_NEAR(flat->getPosition().y, 0, 1e-5f);
}

TEST_F(CharacterGL, FeetPlayStepsNearThePlayerOnly) {
    Player* p = addPlayer(vec3(10, 0, 10));
    // Walks past the player along +z, within 4 of it for about 1.7 s of the 2.
    Character* near = addCharacter(vec3(12, 0, 6), "none");
    // Feet make steps only while the walk plays, so the character is set walking though its mode
    // is "none".
    near->getAnimation()->setSpeed(2);
    step(120);
    const int steps = world.count("step");
    EXPECT_GE(steps, 3); // two a cycle of 0.8 s, once the walk has faded in
    EXPECT_LE(steps, 6);
    world.sounds.clear();
    // Puts the player some 40 units away while the same character walks on, so only the distance
    // can silence the steps.
    p->setPosition(vec3(30, 0, 50));
    step(120);
    EXPECT_EQ(world.count("step"), 0);
}

TEST_F(CharacterGL, KeysMoveThePlayer) {
    struct Case {
        const char* what;
        std::vector<int> actions;
        vec3 direction; // zero: stands
    };
    // Each part of a diagonal of length 1, as sqrt(0.5) squared twice makes 1.
    const float h = std::sqrt(0.5f);
    const Case cases[] = {
        {"W", {0}, vec3(0, 0, -1)},          {"S", {1}, vec3(0, 0, 1)},
        {"A", {2}, vec3(-1, 0, 0)},          {"D", {3}, vec3(1, 0, 0)},
        {"W and D", {0, 3}, vec3(h, 0, -h)}, {"W and S cancel", {0, 1}, vec3()},
        {"A and D cancel", {2, 3}, vec3()},  {"all four cancel", {0, 1, 2, 3}, vec3()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player* p = addPlayer(vec3(10, 0, 10));
        for (int a : c.actions) press(a, true);
        step(60);
        const vec3 moved = p->getPosition() - vec3(10, 0, 10);
        // Opposite keys cancel, and the player must then stand still rather than favour the key
        // pressed first.
        if (c.direction.isZero()) {
            EXPECT_LT(moved.length(), 1e-4f);
        } else {
            EXPECT_GT(moved.length(), 3.5f); // running at about 6 once turned and faded in
            EXPECT_LT(moved.length(), 6.5f);
            // A cosine above 0.97 allows about 14 degrees between path and key direction, room for
            // the curve made while turning.
            EXPECT_GT(moved.normalised().dot(c.direction), 0.97f);
        }
        for (int a : c.actions) press(a, false);
        // Gives the player a third of a second to come to rest, so that the check below measures
        // only what the new key does.
        step(20);
        world.keyboardTaken = true; // the keys belong to a dialogue or the console
        const vec3 at = p->getPosition();
        // The key is really down here; only the world's answer that the keyboard is taken keeps it
        // from moving the player.
        press(3, true);
        step(30);
        EXPECT_LT((p->getPosition() - at).length(), 1e-3f);
        press(3, false);
        world.keyboardTaken = false;
        world.objects.pop_back();
        scene.getRoot()->removeChild(p);
        delete p;
        world.player = nullptr;
    }
}

TEST_F(CharacterGL, OneHitPerSwing) {
    Player* p = addPlayer(vec3(10, 0, 10)); // faces +z
    // One unit ahead of the player, within reach of a swing. The static mode keeps it there when
    // it is hit, as long as its health stays high enough.
    Character* npc = addCharacter(vec3(10, 0, 11), "static");
    press(5, true);
    step(120); // held for two seconds
    // A bare-handed hit takes 2, so 50 becomes 48. Holding the key starts no second swing.
    EXPECT_FLOAT_EQ(npc->getHealth(), 48);
    EXPECT_EQ(world.count("swing"), 1);
    EXPECT_EQ(world.count("hit"), 1);
    press(5, false);

    // A second press before half way restarts the swing; only the second one hits.
    world.sounds.clear();
    press(5, true);
    // The two presses are ten steps apart, a sixth of a second, so the first swing has not yet
    // landed when the second begins.
    step(5);
    press(5, false);
    step(5);
    press(5, true);
    step(60);
    press(5, false);
    EXPECT_EQ(world.count("swing"), 2);
    EXPECT_EQ(world.count("hit"), 1);
    // 48 less a single hit of 2; had both swings landed it would be 44.
    EXPECT_FLOAT_EQ(npc->getHealth(), 46);

    // With a tool a hit takes 10; a swing at nothing plays no "hit".
    p->equip("sword.xml");
    press(5, true);
    step(60);
    press(5, false);
    // 46 less 10 for the sword.
    EXPECT_FLOAT_EQ(npc->getHealth(), 36);
    // Out of reach, so the swing is still heard but finds nobody.
    npc->setPosition(vec3(20, 0, 20));
    world.sounds.clear();
    press(5, true);
    step(60);
    EXPECT_EQ(world.count("swing"), 1);
    EXPECT_EQ(world.count("hit"), 0);
}

TEST_F(CharacterGL, TalkStartsOnlyNearACharacterWithADialogue) {
    struct Case {
        const char* what;
        float distance;
        bool dialogue;
        bool expectTalk;
    };
    const Case cases[] = {
        {"near with a dialogue", 1, true, true},
        {"near without", 1, false, false},
        {"far with a dialogue", 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world.talks.clear();
        Player* p = addPlayer(vec3(10, 0, 10));
        Character* npc = addCharacter(vec3(10, 0, 10 + c.distance), "static");
        if (c.dialogue) npc->getData()["dialogue"] = "hello there";
        // Action 4 is the use key, and the player starts out facing +z, towards the character.
        press(4, true);
        step(3); // held: asks once
        press(4, false);
        // An ASSERT, because the entry read below must exist.
        ASSERT_EQ(world.talks.size(), c.expectTalk ? 1u : 0u);
        if (c.expectTalk) {
            EXPECT_EQ(world.talks[0], std::make_pair(p, static_cast<Object*>(npc)));
        }
        world.objects.resize(2);
        scene.getRoot()->removeChild(npc);
        scene.getRoot()->removeChild(p);
        delete npc;
        delete p;
        world.player = nullptr;
    }
}

// Without a model (or with a file that fails) there is no controller: nothing moves or acts.
TEST_F(CharacterGL, WithoutAModelNothingActs) {
    // The cast gives both entries the type const char*, without which the list's type could not be
    // deduced.
    for (const char* model : {static_cast<const char*>(nullptr), "missing.xml"}) {
        SCOPED_TRACE(model ? model : "no model");
        std::string out = capture([&] {
            Player* p = addPlayer(vec3(10, 0.5f, 10), model);
            Character* npc = addCharacter(vec3(10, 0.5f, 11), "attack", model);
            EXPECT_EQ(p->getAnimation(), nullptr);
            npc->setTarget(p);
            // Every action is held at once, yet without a controller even the attack and use keys
            // must do nothing.
            for (int a = 0; a < 6; ++a) press(a, true);
            step(60);
            // The height stays at 0.5 as well: without a controller the characters are not even
            // set down on the ground.
            EXPECT_EQ(p->getPosition(), vec3(10, 0.5f, 10));
            EXPECT_EQ(npc->getPosition(), vec3(10, 0.5f, 11));
            EXPECT_TRUE(world.sounds.empty());
            EXPECT_TRUE(world.talks.empty());
            EXPECT_FLOAT_EQ(p->getHealth(), 50);
            npc->setTalkTarget(p);
            npc->setTalkTarget(nullptr);
            EXPECT_FALSE(npc->moveTowards(vec3(20, 0, 20), 2, 6, 0.1f));
            // 35 from 50 leaves 15, so this blow does not kill and the next one of 20 does. Taking
            // damage needs no model.
            EXPECT_FALSE(npc->damage(35, p));
            EXPECT_TRUE(npc->damage(20, p));
            // With no bones to hold it, putting a tool on and taking it off must still pass
            // without a crash.
            npc->equip("sword.xml");
            npc->equip(nullptr);
            // The search for a target works by the objects themselves, so it finds the other
            // character even without a model and after its health has run out.
            EXPECT_EQ(p->findTarget(), npc);
            for (int a = 0; a < 6; ++a) press(a, false);
        });
        // A missing file may print its own message; only a complaint about something invalid fails
        // the test.
        EXPECT_EQ(out.find("Invalid"), std::string::npos) << out;
        // Entries 0 and 1 are terrain and wall, so these two are the player and the character.
        for (Object* o : {world.objects[2], world.objects[3]}) {
            scene.getRoot()->removeChild(o);
            delete o;
        }
        world.objects.resize(2);
        world.player = nullptr;
    }
}

// A 33 x 33 terrain whose walk area is [1, 32] on x and z: flat at 0, but where x is below 6
// and z below 8 a steep slope, rising 3 a unit from the x = 0 side. A wall (x 20 to 20.2, z 1.1
// to 4) stands just inside the low z side.
class CharacterEdgeGL : public CharacterGL {
protected:
    // The base class has already built its ramp and wall. They are removed and the list is
    // emptied, so that the new terrain and wall take the first two places again.
    void SetUp() override {
        CharacterGL::SetUp();
        for (Object* o : world.objects) {
            scene.getRoot()->removeChild(o);
            delete o;
        }
        world.objects.clear();
        wall = nullptr;
        // At x = 3 the sample is 9000, a height of 9, which is where the case pushed down the
        // slope starts. Beyond x = 5, at 15 high, the ground drops back to 0.
        std::vector<uint16_t> samples(33 * 33, 0);
        for (int z = 0; z < 8; ++z)
            for (int x = 0; x < 6; ++x) samples[z * 33 + x] = static_cast<uint16_t>(x * 3000);
        placeGround("edge.tif", 33, samples, "edgewall.xml", box(20, 20.2f, 0, 2, 1.1f, 4));
        // Set only in this fixture; with a null terrain, as in the other tests, characters know no
        // edge to keep inside.
        world.terrain = terrain;
    }
};

// Held against each side and a corner, by the keys or by an AI, at 60 and at 2 steps a second:
// never off the walk area, stopped at its edge and, at an angle, sliding along it.
TEST_F(CharacterEdgeGL, CharactersStayOnTheTerrain) {
    const BoundingBox area = terrain->getWalkArea();
    // The cases below carry the sides 1 and 32 as plain numbers, so the area is checked first.
    ASSERT_TRUE(area.min.x == 1 && area.min.z == 1 && area.max.x == 32 && area.max.z == 32);
    enum Who { PLAYER, WALKER, WANDERER, STANDER };
    struct Case {
        const char* what;
        Who who;
        vec3 start;
        std::vector<int> actions; // keys held by the player
        vec3 toward;              // where a walker faces, a wanderer's goal
        vec3 expect;              // where it ends, in x and z; NAN: anywhere inside
        float slideX;             // when above 0, at least this far along x
    };
    // Where the wall stops a player the expected x is 19.75: its face at 20 less the body's radius
    // of 0.25. A start at x = 10 and a slide of at least 5 mean reaching x = 15 or more.
    const Case cases[] = {
        {"W to the low z side", PLAYER, vec3(16, 0, 4), {0}, vec3(), vec3(16, 0, 1), 0},
        {"S to the high z side", PLAYER, vec3(16, 0, 29), {1}, vec3(), vec3(16, 0, 32), 0},
        {"A to the low x side", PLAYER, vec3(4, 0, 16), {2}, vec3(), vec3(1, 0, 16), 0},
        {"D to the high x side", PLAYER, vec3(29, 0, 16), {3}, vec3(), vec3(32, 0, 16), 0},
        {"W and D into the corner", PLAYER, vec3(28, 0, 4), {0, 3}, vec3(), vec3(32, 0, 1), 0},
        {"S and A into the corner", PLAYER, vec3(4, 0, 28), {1, 2}, vec3(), vec3(1, 0, 32), 0},
        {"W and D slide along the low z side up to the wall",
         PLAYER,
         vec3(10, 0, 2),
         {0, 3},
         vec3(),
         vec3(19.75f, 0, 1),
         5},
        {"a walker to the high x side", WALKER, vec3(29, 0, 20), {}, vec3(1, 0, 0), vec3(32, 0, 20), 0},
        {"a walker slides along the high z side",
         WALKER,
         vec3(10, 0, 30),
         {},
         vec3(1, 0, 1),
         vec3(NAN, 0, 32),
         2},
        {"a wanderer with its goal outside",
         WANDERER,
         vec3(4, 0, 20),
         {},
         vec3(-30, 0, 20),
         vec3(NAN, 0, NAN),
         0},
        {"pushed down a slope to the low x side", STANDER, vec3(3, 9, 4), {}, vec3(), vec3(1, 0, 4), 0},
    };
    // Both rates cover the same four seconds, 240 / 60 and 8 * 0.5. At two steps a second a runner
    // covers about 3 units at once, so an edge or a wall as thin as 0.2 could be jumped over in
    // one step.
    const struct {
        const char* what;
        float dt;
        int steps; // four seconds
    } rates[] = {{"60 a second", STEP, 240}, {"2 a second", 0.5f, 8}};
    for (const auto& rate : rates) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << rate.what);
            Character* ch = nullptr;
            switch (c.who) {
            case PLAYER: ch = addPlayer(c.start); break;
            case WALKER:
                ch = addCharacter(c.start, "none");
                ch->face(c.toward, 10);
                ch->getAnimation()->setSpeed(2);
                break;
            case WANDERER:
                ch = addCharacter(c.start, "wander");
                // Set after the character has been added, because adding it makes its starting
                // position the goal.
                ch->setGoal(c.toward);
                break;
            case STANDER: ch = addCharacter(c.start, "none"); break;
            }
            for (int a : c.actions) press(a, true);
            for (int i = 0; i < rate.steps; ++i) {
                step(1, rate.dt);
                const vec3 p = ch->getPosition();
                // Checked after every step, not just at the end, so a brief excursion is caught.
                // The negated form also fails a position that is NaN.
                if (!(p.x >= area.min.x && p.x <= area.max.x && p.z >= area.min.z && p.z <= area.max.z)) {
                    ADD_FAILURE() << "off the terrain at step " << i << ": " << p.x << " " << p.z;
                    break;
                }
                // The body (radius 0.25) keeps out of the wall.
                const float dx = std::max({20 - p.x, 0.0f, p.x - 20.2f});
                // dx and dz are the distances to the wall's rectangle, 0 between its sides. At
                // (19.9, 2) they are 0.1 and 0, and 0.01 is below 0.0225, so that counts as
                // inside. The limit of 0.15 leaves the body 0.1 of give.
                const float dz = std::max({1.1f - p.z, 0.0f, p.z - 4});
                if (dx * dx + dz * dz < 0.15f * 0.15f) {
                    ADD_FAILURE() << "into the wall at step " << i << ": " << p.x << " " << p.z;
                    break;
                }
            }
            for (int a : c.actions) press(a, false);
            // Up to an edge; elsewhere, as far as turning round let it drift.
            const vec3 p = ch->getPosition();
            // The sides 1 and 32 stop a character exactly, so 0.05 is enough there; any other
            // expected value gets 0.3.
            const auto tolerance = [](float v) { return v == 1 || v == 32 ? 0.05f : 0.3f; };
            // NAN marks a coordinate the case does not fix, and no comparison with it could
            // succeed.
            if (!std::isnan(c.expect.x)) {
                EXPECT_NEAR(p.x, c.expect.x, tolerance(c.expect.x));
            }
            if (!std::isnan(c.expect.z)) {
                EXPECT_NEAR(p.z, c.expect.z, tolerance(c.expect.z));
            }
            if (c.slideX > 0) {
                EXPECT_GE(p.x - c.start.x, c.slideX);
            }
            // The character was added last, so popping one entry leaves terrain and wall in place.
            world.objects.pop_back();
            scene.getRoot()->removeChild(ch);
            delete ch;
            world.player = nullptr;
            step(); // the released keys' flags
        }
    }
}

} // namespace
