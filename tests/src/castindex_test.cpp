// The level's casts through its index against the loop over every object, on random rays and
// swept spheres among props, balls and a sheet that is hit anywhere, over hilly ground, while
// objects move, turn, grow, leave, come back and are deleted: the same object, distance and
// normal, to the bit.

#include "support/game_support.h"

#include <base/framebuffer.h>
#include <base/geometry.h>
#include <base/input.h>
#include <base/scene.h>
#include <game/character.h>
#include <game/level.h>
#include <game/modelextensions.h>
#include <game/tifffile.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A ball about the node's world position, met by rays within its box.
class Ball : public Object {
public:
    explicit Ball(float size) : Object(script::Value(), "ball"), m_size(size) {}
    // Only a strictly nearer hit counts, so of two objects hit at the same distance the one asked
    // first keeps the hit. The negated test also turns down a t or a distance that is NaN. A
    // radius below 0 is taken as 0, and distance and normal stay untouched on a miss.
    bool intersectRay(const Ray& ray, float radius, float& distance, vec3& normal) override {
        const Matrix& m = getDerivedTransform();
        const vec3 centre(m.m[12], m.m[13], m.m[14]);
        float t;
        if (!intersectRaySphere(ray.origin, ray.direction, centre, m_size + std::max(radius, 0.0f), t) ||
            !(t < distance))
            return false;
        distance = t;
        normal = ray.origin + ray.direction * t - centre;
        return true;
    }
    // The box has half side m_size about the derived position and ignores turn and scale, just as
    // intersectRay does. It leaves out the radius of a cast, which intersectRay adds to the ball,
    // so a search by this box has to allow for that radius itself.
    Reach getReach(BoundingBox& box) override {
        const Matrix& m = getDerivedTransform();
        box.set(m.m[12] - m_size, m.m[13] - m_size, m.m[14] - m_size, m.m[12] + m_size, m.m[13] + m_size,
                m.m[14] + m_size);
        return Reach::BOX;
    }

private:
    float m_size;
};

// The plane y = 3 from either side, everywhere: an object of the default reach.
class Sheet : public Object {
public:
    Sheet() : Object(script::Value(), "sheet") {}
    // Solves origin.y + t * direction.y = 3. From y = 5 straight down, t = (3 - 5) / -1 = 2 and
    // the normal is (0, 1, 0). A ray parallel to the plane is turned away first, as it would
    // divide by zero. The radius plays no part.
    bool intersectRay(const Ray& ray, float, float& distance, vec3& normal) override {
        if (ray.direction.y == 0) return false;
        const float t = (3 - ray.origin.y) / ray.direction.y;
        if (!(t >= 0 && t < distance)) return false;
        distance = t;
        normal = vec3(0, ray.origin.y > 3 ? 1.0f : -1.0f, 0);
        return true;
    }
};

// Comparing bit patterns is stricter than == on floats: it tells 0 from -0, and lets a NaN equal a
// NaN with the same bits.
uint32_t bits(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

// A level on 33 x 33 hills with three villagers, in a scratch folder.
class CastIndexGL : public GameGL {
protected:
    std::string oldDir;
    base::Input input;
    Level* level = nullptr;
    std::unique_ptr<RNG> rng;
    std::vector<Object*> placed;  // in the level
    std::vector<Object*> outside; // taken out, ours to delete
    int hits[4] = {};             // prop, ball, sheet, ground

    void SetUp() override {
        GameGL::SetUp();
        registerModelExtensions();
        base::FrameBuffer::setScreenSize(1280, 1024);
        std::filesystem::create_directories(dir / "data");
        // The sine and cosine product stays within -1 and 1, so samples lie between 5000 and 35000
        // and fit 16 bits. At x = 0 the sine is 0 and the sample is 20000.
        std::vector<uint16_t> hills(33 * 33);
        for (int z = 0; z < 33; ++z)
            for (int x = 0; x < 33; ++x)
                hills[z * 33 + x] =
                    static_cast<uint16_t>(20000 + 15000 * std::sin(x * 0.4) * std::cos(z * 0.3));
        ASSERT_TRUE(TiffFile::create((dir / "data" / "hills.tif").c_str(), 33, 33, 1, 16, TiffFile::WRITE,
                                     hills.data(), 0));
        std::ofstream(dir / "data" / "object.def")
            << "player = { model = \"hero.xml\" }\n"
               "villager = { model = \"villager.xml\"; ai = \"wander\" }\n";
        std::ofstream(dir / "data" / "map.xml")
            << "<map max=\"6\"><terrain><data file=\"hills.tif\"/></terrain><objects>"
               "<c name=\"Node2\" position=\"10 0 10\" data=\"villager\"/>"
               "<c name=\"Node3\" position=\"12 0 14\" data=\"villager\"/>"
               "<c name=\"Node4\" position=\"20 0 12\" data=\"villager\"/></objects></map>";
        // Kept so that TearDown can return here before the base class tears down.
        oldDir = std::filesystem::current_path();
        ASSERT_EQ(chdir(dir.c_str()), 0);
        // Made last, once the data files are written and the scratch folder is the working
        // directory.
        capture([&] { level = new Level(script::Value(), nullptr, &input); });
    }
    // The level goes first, then the objects that were taken out of it, which it no longer holds.
    // If SetUp stopped early, level is still null and deleting it does nothing.
    void TearDown() override {
        delete level;
        for (Object* o : outside) delete o;
        EXPECT_EQ(chdir(oldDir.c_str()), 0);
        GameGL::TearDown();
    }

    float uniform(float low, float high) { return low + (high - low) * rng->nextFloat(); }
    vec3 somewhere() { return vec3(uniform(2, 30), uniform(0, 5), uniform(2, 30)); }

    // Three kinds in five are props and two in five are balls. The object gets a transform but is
    // not in the level yet; the caller passes it to add.
    Object* makeObject() {
        const int kind = static_cast<int>(rng->next() % 5);
        static const char* const models[3] = {"rock.xml", "crate.xml", "tree.xml"};
        Object* o =
            kind < 3 ? static_cast<Object*>(new StaticObject(models[kind])) : new Ball(uniform(0.2f, 2));
        place(o);
        return o;
    }
    // Anywhere on the hills, turned about any axis, scaled unevenly.
    void place(Object* o) {
        const vec3 axis(uniform(-1, 1), uniform(0, 1), uniform(-1, 1));
        o->setTransform(somewhere(), Quaternion(axis, uniform(0, 6.3f)),
                        vec3(uniform(0.5f, 2), uniform(0.5f, 2), uniform(0.5f, 2)));
    }
    void add(Object* o) {
        level->addObject(o);
        placed.push_back(o);
    }

    // Rays and spheres from about the objects, the same answer both ways.
    void castAndCompare(int count) {
        for (int i = 0; i < count; ++i) {
            // Starting near a placed object keeps many rays from missing everything. The list must
            // not be empty, since its size is the divisor.
            const Object* near = placed[rng->next() % placed.size()];
            const vec3 origin = near->getPosition() + vec3(uniform(-3, 3), uniform(-1, 4), uniform(-3, 3));
            vec3 direction(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
            // One cast in five goes straight down, one is level and one aims at the chosen
            // object's position; the other two keep the random direction.
            switch (rng->next() % 5) {
            case 0: direction = vec3(0, -1, 0); break;
            case 1: direction.y = 0; break;
            case 2: direction = (near->getPosition() - origin); break;
            default: break;
            }
            // Two of the six entries are 0, so a third of the casts are plain rays. The last entry
            // tries a radius below 0.
            const float radii[] = {0, 0, 0.2f, 0.25f, uniform(0, 1.5f), -0.1f};
            // Short reaches end among the objects, while the last two reach far past the hills.
            const float reaches[] = {uniform(0, 3), uniform(0, 20), 1e8f, INFINITY};
            const float radius = radii[rng->next() % 6];
            const float reach = reaches[rng->next() % 4];
            expectSame(Ray(origin, direction), radius, reach);
        }
    }
    void expectSame(const Ray& ray, float radius, float reach) {
        const RaycastResult indexed = level->raycast(ray, radius, reach);
        const RaycastResult every = level->raycastEveryObject(ray, radius, reach);
        // Run only when an assertion fails, since the message is not evaluated otherwise. Nine
        // significant digits are enough to give back the exact float, so a failing ray can be
        // repeated from the text.
        const auto what = [&] {
            char text[256];
            snprintf(text, sizeof text,
                     "ray (%.9g %.9g %.9g) along (%.9g %.9g %.9g), radius %.9g, reach %.9g", ray.origin.x,
                     ray.origin.y, ray.origin.z, ray.direction.x, ray.direction.y, ray.direction.z, radius,
                     reach);
            return std::string(text);
        };
        // A failed ASSERT leaves only this function, so the calling test has to look for the
        // failure itself.
        ASSERT_EQ(indexed.object, every.object) << what();
        ASSERT_EQ(bits(indexed.distance), bits(every.distance)) << what();
        ASSERT_EQ(bits(indexed.normal.x), bits(every.normal.x)) << what();
        ASSERT_EQ(bits(indexed.normal.y), bits(every.normal.y)) << what();
        ASSERT_EQ(bits(indexed.normal.z), bits(every.normal.z)) << what();
        // Two matching misses are a valid answer but count for no kind.
        if (!every.object) return;
        if (dynamic_cast<StaticObject*>(every.object)) ++hits[0];
        if (dynamic_cast<Ball*>(every.object)) ++hits[1];
        if (dynamic_cast<Sheet*>(every.object)) ++hits[2];
        // The ground is recognised by its place in the level's list, the second entry.
        if (every.object == level->getObjects()[1]) ++hits[3];
    }

    // Moves, turns and grows some objects, takes some out, brings some back, deletes some.
    void shuffle() {
        // The objects stay in the level while their transforms change, so the index has to follow
        // a change it is not told of here.
        for (Object* o : placed)
            if (rng->next() % 3 == 0) place(o);
        if (!placed.empty() && rng->next() % 2)
            placed[rng->next() % placed.size()]->move(vec3(uniform(-2, 2), 0, 0));
        // Takes out up to three, but stops once four are left, so castAndCompare still has objects
        // to start from.
        for (int i = 0; i < 3 && placed.size() > 4; ++i) {
            const size_t at = rng->next() % placed.size();
            level->removeObject(placed[at]);
            outside.push_back(placed[at]);
            placed.erase(placed.begin() + static_cast<long>(at));
        }
        // May bring back an object that was taken out just above, so leaving and returning can
        // happen with no cast in between.
        for (int i = 0; i < 2 && !outside.empty(); ++i) {
            Object* back = outside[rng->next() % outside.size()];
            std::erase(outside, back);
            place(back); // while out of the level
            add(back);
        }
        // With three out and two back, outside grows by one a call: 1, 2, 3, then 4, where the
        // oldest is deleted and 3 remain.
        if (outside.size() > 3) {
            delete outside.front();
            outside.erase(outside.begin());
        }
        // Makes up for the one lost above: the test's 29 objects stay 29 from round to round.
        add(makeObject());
        // Derived by the scene now and then, as a frame would; otherwise by the casts.
        if (rng->next() % 2) level->getScene()->update();
    }
};

TEST_F(CastIndexGL, TheIndexAnswersAsTheLoopOverEveryObject) {
    for (const int seed : {1, 7, 23, 101}) {
        SCOPED_TRACE(seed);
        rng = std::make_unique<RNG>(seed);
        add(new Sheet());
        for (int i = 0; i < 24; ++i) add(makeObject());
        // Twins: two crates and two balls in one place, where the earlier in the list wins.
        for (int twin = 0; twin < 2; ++twin) {
            // The first pass makes crates at z = 16, the second balls of radius 1 at z = 20.
            Object* a = twin ? static_cast<Object*>(new Ball(1)) : new StaticObject("crate.xml");
            Object* b = twin ? static_cast<Object*>(new Ball(1)) : new StaticObject("crate.xml");
            a->setTransform(vec3(16, 2, 16 + 4 * twin), Quaternion(vec3(0, 1, 0), 0.3f));
            // Neither twin has its scale set, so copying position and orientation makes them
            // coincide.
            b->setTransform(a->getPosition(), a->getOrientation());
            add(a);
            add(b);
        }
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(round);
            castAndCompare(300);
            // The assertions fail inside expectSame, which does not stop this test; without this
            // check the remaining rounds would run on.
            if (HasFatalFailure()) return;
            shuffle();
            // The list changes order in shuffle, so the front need not be the sheet any more.
            if (round == 2) placed.front()->setPosition(vec3(5000, 0, -3000)); // a new grid
            if (round == 3) placed.back()->setScale(vec3(90, 1, 90));          // over many cells
        }
        // Each object leaves the level before it is deleted, so that the level, shared by the
        // seeds, keeps no dangling pointer. Objects in outside carry over to the next seed.
        for (Object* o : placed) {
            level->removeObject(o);
            delete o;
        }
        placed.clear();
    }
    // The rays met every kind of object, so that each was put to the test.
    for (int kind = 0; kind < 4; ++kind) EXPECT_GT(hits[kind], 100) << kind;
}

TEST_F(CastIndexGL, UnusualRaysAnswerAsTheLoop) {
    rng = std::make_unique<RNG>(5);
    add(new Sheet());
    for (int i = 0; i < 12; ++i) add(makeObject());
    // Index 0 is the sheet, so this is the third object made.
    const vec3 at = placed[3]->getPosition();
    // The direction from far away is the whole vector to the object, about 1.4 million long, and
    // is not normalised here. The NaN cases ask only that both ways agree, not for a particular
    // answer.
    const struct {
        const char* what;
        vec3 origin, direction;
        float radius, reach;
    } cases[] = {
        {"no direction", at, vec3(0, 0, 0), 0.2f, 5},
        {"no reach", at + vec3(0, 3, 0), vec3(0, -1, 0), 0, 0},
        {"a reach below 0", at + vec3(0, 3, 0), vec3(0, -1, 0), 0, -1},
        {"an endless reach along the ground", vec3(-50, 1, at.z), vec3(1, 0, 0.01f), 0.3f, INFINITY},
        {"from far away", vec3(1e6f, 2, 1e6f), at - vec3(1e6f, 2, 1e6f), 0, INFINITY},
        {"a radius larger than the hills", vec3(16, 20, 16), vec3(0, -1, 0), 40, 100},
        {"a radius that is no number", at + vec3(0, 3, 0), vec3(0, -1, 0), NAN, 10},
        {"a reach that is no number", at + vec3(0, 3, 0), vec3(0, -1, 0), 0, NAN},
        {"from nowhere", vec3(NAN, 0, 0), vec3(0, -1, 0), 0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectSame(Ray(c.origin, c.direction), c.radius, c.reach);
    }
    for (Object* o : placed) {
        level->removeObject(o);
        delete o;
    }
}

} // namespace
