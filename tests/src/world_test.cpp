// The props of the sample world, placed as data/map.xml places them, stop the player at their
// drawn surface: walking into the crate stack or a scaled rock he halts with his body outside;
// on the sample world's hills the ground never stops his body.

#include "support/game_support.h"

#include <base/drawablemesh.h>
#include <base/framebuffer.h>
#include <base/input.h>
#include <base/mesh.h>
#include <base/scene.h>
#include <base/xml.h>
#include <game/action.h>
#include <game/character.h>
#include <game/dialogue.h>
#include <game/level.h>
#include <game/modelextensions.h>
#include <game/object.h>
#include <game/terrain.h>
#include <game/tifffile.h>
#include <gui/root.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr float GROUND = 24; // the start area's height in the sample world
constexpr int SIZE = 160;    // the flat stand-in terrain covers the start area

// The shipped map's props (every object that is not a character or the player), as elements.
std::string shippedProps() {
    const base::XMLDocument map = base::XMLDocument::load(PROJECT_DIR "/data/map.xml");
    std::string out;
    for (const base::XMLElement& e : map.getRoot().getChild("objects")) {
        if (e.getKind() != base::XMLElement::ELEMENT) continue;
        if (std::string(e.getAttribute("name", "")).rfind("Node", 0) == 0) continue;
        out += "<prop";
        for (const char* key : {"name", "file", "position", "orientation", "scale", "mesh"})
            if (const char* value = e.getAttribute(key)) out += std::string(" ") + key + "=\"" + value + "\"";
        out += "/>";
    }
    return out;
}

// A level in a scratch folder: the shipped props on flat ground at the start area's height.
class WorldGL : public GameGL {
protected:
    std::string oldDir;
    std::unique_ptr<gui::Root> gui;
    base::Input input;
    Level* level = nullptr;

    void SetUp() override {
        GameGL::SetUp();
        registerModelExtensions();
        base::Input::initKeyTables();
        base::FrameBuffer::setScreenSize(1280, 1024); // the scene component's chain
        input.bindKey(Action::Up, base::Key::W);
        std::filesystem::create_directories(dir / "data");
        std::vector<uint16_t> flat(SIZE * SIZE, 65535);
        ASSERT_TRUE(TiffFile::create((dir / "data" / "flat.tif").c_str(), SIZE, SIZE, 1, 16, TiffFile::WRITE,
                                     flat.data(), 0));
        std::ofstream(dir / "data" / "object.def") << "player = { model = \"hero.xml\" }\n";
        std::ofstream(dir / "data" / "map.xml")
            << "<map max=\"24\"><terrain><data file=\"flat.tif\"/></terrain>"
            << "<objects>" << shippedProps() << "</objects></map>";
        startLevel();
    }
    // The game's GUI, and the level on the data folder below dir, run from there.
    void startLevel() {
        gui = std::make_unique<gui::Root>(1280, 1024);
        capture([&] { gui->load(PROJECT_DIR "/data/gui.xml"); });
        oldDir = std::filesystem::current_path();
        ASSERT_EQ(chdir(dir.c_str()), 0);
        const std::string out = capture([&] { level = new Level(script::Value(), gui.get(), &input); });
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    }
    void TearDown() override {
        delete level;
        level = nullptr;
        gui.reset();
        EXPECT_EQ(chdir(oldDir.c_str()), 0);
        GameGL::TearDown();
    }

    // Points over the props' drawn triangles, no more than a few hundredths apart, from the
    // height of the player's shins to that of his head.
    std::vector<vec3> propSurface() {
        std::vector<vec3> out;
        for (Object* o : level->getObjects()) {
            auto* prop = dynamic_cast<StaticObject*>(o);
            if (!prop) continue;
            const Matrix& world = prop->getDerivedTransform();
            for (base::Drawable* d : prop->getDrawables()) {
                auto* drawable = dynamic_cast<base::DrawableMesh*>(d);
                const base::Mesh* mesh = drawable ? drawable->getMesh() : nullptr;
                if (!mesh) continue;
                for (int i = 0; i + 2 < mesh->getIndexCount(); i += 3) {
                    vec3 p[3];
                    for (int k = 0; k < 3; ++k) {
                        const float* v = mesh->getIndexedPosition(i + k);
                        p[k] = world * vec3(v[0], v[1], v[2]);
                    }
                    const float edge = std::max((p[1] - p[0]).length(), (p[2] - p[0]).length());
                    const int n = std::max(2, static_cast<int>(std::ceil(edge / 0.03f)));
                    for (int a = 0; a <= n; ++a) {
                        for (int b = 0; a + b <= n; ++b) {
                            const vec3 q =
                                p[0] + (p[1] - p[0]) * (float(a) / n) + (p[2] - p[0]) * (float(b) / n);
                            if (q.y >= GROUND + 0.2f && q.y <= GROUND + 1.7f) out.push_back(q);
                        }
                    }
                }
            }
        }
        return out;
    }
};

// Horizontal distance from the point to the nearest of the points.
float nearest(const std::vector<vec3>& points, const vec3& at) {
    float best = 1e9f;
    for (const vec3& q : points) best = std::min(best, vec3(q.x - at.x, 0, q.z - at.z).length());
    return best;
}

TEST_F(WorldGL, PropsStopThePlayerWithHisBodyOutside) {
    struct Case {
        const char* what;
        float x, z; // where the player starts, walking north (-z)
    } cases[] = {{"the crate stack", 117, 128}, {"the crate stack off its middle", 116.7f, 128},
                 {"the rock", 112, 130},        {"the rock off its middle", 112.4f, 130},
                 {"the tall rock", 126, 129},   {"a tree's trunk", 113, 119}};
    Player* player = level->getPlayer();
    ASSERT_NE(player, nullptr);
    const std::vector<vec3> surface = propSurface();
    // The hero's front and sides reach this far from his centre.
    constexpr float body = 0.2f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<vec3> near;
        for (const vec3& q : surface)
            if (std::abs(q.x - c.x) < 3 && q.z < c.z + 1 && q.z > c.z - 10) near.push_back(q);
        ASSERT_FALSE(near.empty()) << "nothing to walk into";
        player->setPosition(vec3(c.x, GROUND, c.z));
        player->setOrientation(Quaternion::fromTwoVectors(vec3(0, 0, 1), vec3(0, 0, -1)));
        input.keyEvent(0x11, true); // W
        float closest = 1e9f;
        vec3 where;
        for (int i = 0; i < 150; ++i) {
            level->update();
            input.update();
            const float d = nearest(near, player->getPosition());
            if (d < closest) {
                closest = d;
                where = player->getPosition();
            }
        }
        input.keyEvent(0x11, false);
        level->update();
        input.update();
        // Never into the prop, and up to its surface rather than short of it.
        EXPECT_GE(closest, body) << "at " << where.x << " " << where.z;
        EXPECT_LT(closest, body + 0.15f) << "at " << where.x << " " << where.z;
        EXPECT_NEAR(player->getPosition().y, GROUND, 1e-2f);
    }
}

} // namespace

// On the sample world's hills (the play tests' map: data/terrain.tif at a maximum height of
// 20), the ground never stops the body: the player walks every way.
class HillsGL : public GameGL {
protected:
    std::string oldDir;
    base::Input input;
    Level* level = nullptr;

    void SetUp() override {
        GameGL::SetUp();
        registerModelExtensions();
        base::Input::initKeyTables();
        base::FrameBuffer::setScreenSize(1280, 1024);
        input.bindKey(Action::Up, base::Key::W);
        input.bindKey(Action::Down, base::Key::S);
        input.bindKey(Action::Left, base::Key::A);
        input.bindKey(Action::Right, base::Key::D);
        std::filesystem::create_directories(dir / "data");
        std::filesystem::copy_file(PROJECT_DIR "/data/terrain.tif", dir / "data" / "terrain.tif");
        std::ofstream(dir / "data" / "object.def") << "player = { model = \"hero.xml\" }\n";
        std::ofstream(dir / "data" / "map.xml")
            << "<map max=\"20\"><terrain><data file=\"terrain.tif\"/></terrain>"
            << "<objects><p name=\"Node1\" position=\"60 40 60\"/></objects></map>";
        oldDir = std::filesystem::current_path();
        ASSERT_EQ(chdir(dir.c_str()), 0);
        capture([&] { level = new Level(script::Value(), nullptr, &input); });
    }
    void TearDown() override {
        delete level;
        EXPECT_EQ(chdir(oldDir.c_str()), 0);
        GameGL::TearDown();
    }
};

TEST_F(HillsGL, TheGroundNeverStopsTheBody) {
    const int scans[4] = {0x11, 0x1F, 0x1E, 0x20}; // W, S, A, D
    for (int a = 0; a < 4; ++a) {
        SCOPED_TRACE(a);
        const vec3 start = level->getPlayer()->getPosition();
        input.keyEvent(scans[a], true);
        for (int i = 0; i < 60; ++i) {
            level->update();
            input.update();
        }
        input.keyEvent(scans[a], false);
        for (int i = 0; i < 20; ++i) {
            level->update();
            input.update();
        }
        const vec3 moved = level->getPlayer()->getPosition() - start;
        EXPECT_GT(vec3(moved.x, 0, moved.z).length(), 2.5f);
    }
}

// Up the valley from the start, past the heightmap's first row: the player stops at the edge
// of the drawn ground, a margin inside it, however long W is held.
TEST_F(HillsGL, TheMapsEdgeStopsThePlayer) {
    Player* player = level->getPlayer();
    auto* terrain = dynamic_cast<Terrain*>(level->getObjects().at(1));
    ASSERT_NE(terrain, nullptr);
    const float edge = terrain->getWalkArea().min.z;
    EXPECT_FLOAT_EQ(edge, Terrain::edgeMargin);
    player->setPosition(vec3(164, 40, 8));
    input.keyEvent(0x11, true); // W
    for (int i = 0; i < 300; ++i) {
        level->update();
        input.update();
        ASSERT_GE(player->getPosition().z, edge) << "step " << i;
    }
    input.keyEvent(0x11, false);
    EXPECT_NEAR(player->getPosition().z, edge, 0.05f);
    EXPECT_NEAR(player->getPosition().x, 164, 0.5f);
    EXPECT_NEAR(player->getPosition().y, terrain->getHeight(player->getPosition()), 0.05f);
}

// The shipped world as the game loads it (the shipped map without its grass), left alone for
// minutes of game time while the player stands where the map puts him.
class ShippedWorldGL : public WorldGL {
protected:
    void SetUp() override {
        GameGL::SetUp();
        registerModelExtensions();
        base::Input::initKeyTables();
        base::FrameBuffer::setScreenSize(1280, 1024);
        const std::filesystem::path data = dir / "data";
        std::filesystem::create_directories(data);
        for (const char* file : {"object.def", "terrain.tif"})
            std::filesystem::copy_file(std::filesystem::path(PROJECT_DIR "/data") / file, data / file);
        std::filesystem::copy(PROJECT_DIR "/data/dialogue", data / "dialogue");
        std::ifstream in(PROJECT_DIR "/data/map.xml");
        std::string map((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t from = map.find("<foliage"), to = map.find("</foliage>");
        if (from != std::string::npos && to != std::string::npos) map.erase(from, to + 10 - from);
        std::ofstream(data / "map.xml") << map;
        startLevel();
    }
};

namespace {

float flatDistance(const vec3& a, const vec3& b) {
    return vec3(a.x - b.x, 0, a.z - b.z).length();
}

} // namespace

// Whoever has something to say stays where a player finds it: where the map puts it, or, when
// it comes up to talk, beside the player in a conversation that waits for his answer.
TEST_F(ShippedWorldGL, SpeakersStayWhereTheMapPutsThem) {
    ASSERT_NE(level, nullptr);
    Player* player = level->getPlayer();
    struct Speaker {
        Character* character;
        vec3 home;
    };
    std::vector<Speaker> speakers;
    for (Object* o : level->getObjects())
        if (auto* c = dynamic_cast<Character*>(o); c && c != player && o->getData().get("dialogue").toBool())
            speakers.push_back({c, c->getPosition()});
    ASSERT_GE(speakers.size(), 4u);
    constexpr int minutes = 3;
    for (int i = 0; i < minutes * 60 * 60; ++i) {
        level->update();
        input.update();
    }
    for (const Speaker& s : speakers) {
        SCOPED_TRACE(s.character->getName());
        const vec3 at = s.character->getPosition();
        if (level->getDialogue()->getPartner() == s.character) {
            EXPECT_LT(flatDistance(at, player->getPosition()), 2.0f);
        } else {
            EXPECT_LT(flatDistance(at, s.home), 1.0f)
                << "from " << s.home.x << " " << s.home.z << " to " << at.x << " " << at.z;
        }
        EXPECT_NEAR(at.y, GROUND, 0.5f);
    }
}
