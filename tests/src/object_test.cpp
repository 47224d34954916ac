/*
 * Tests the game's objects from bare geometry up to the shipped data. The first group calls
 * StaticObject::intersectMesh on meshes built in memory and needs no model files. The ObjectGL
 * tests write small models and textures to a scratch folder, load them through the shared
 * resources and check materials, collision, animation and tools held by a bone. Distances are
 * passed in as the nearest hit so far and shortened by a closer one, so a test that casts again
 * must reset them first. Scene tests call update after moving a node and before looking at its
 * world placement.
 */
#include "support/game_support.h"

#include <base/animationbank.h>
#include <base/animationcontroller.h>
#include <base/drawablemesh.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/model.h>
#include <base/renderstate.h>
#include <base/skeleton.h>
#include <game/modelextensions.h>
#include <game/object.h>
#include <game/tool.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using base::Material;
using base::Mesh;

namespace {

// A mesh of positions and triangle indices, with its bounds.
std::unique_ptr<Mesh> makeMesh(const std::vector<vec3>& points, const std::vector<uint16_t>& triangles) {
    auto mesh = std::make_unique<Mesh>();
    auto* vertices = new base::HardwareVertexBuffer;
    vertices->getFormat().appendAttribute(base::VertexAttribute::POSITION, base::VertexAttribute::FLOAT3);
    // The points are copied as they stand, so the stride is sizeof(vec3) and the one FLOAT3
    // attribute reads x, y and z from the start of each.
    vertices->copyData(points.data(), points.size(), sizeof(vec3));
    mesh->setVertexBuffer(vertices);
    auto* indices = new base::HardwareBuffer(1);
    // This size is in bytes, whereas the vertex copy above takes a count and a stride.
    indices->copyData(triangles.data(), triangles.size() * sizeof(uint16_t));
    mesh->setIndexBuffer(indices);
    // The bounds come from the vertices, so this has to follow setVertexBuffer.
    mesh->updateBounds();
    return mesh;
}

// The square -1..1 in x and y at z = 0, facing +z.
std::unique_ptr<Mesh> square() {
    return makeMesh({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {0, 1, 2, 0, 2, 3});
}

// Compares each component on its own, so a failure names the axis that is off.
void expectNear(const vec3& a, const vec3& b, float tolerance = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(StaticObjectMesh, RaysAndSweptSpheres) {
    const std::unique_ptr<Mesh> mesh = square();
    const float none = 100;
    const struct {
        const char* what;
        vec3 origin, direction;
        // The distance handed in is a limit, and only a strictly nearer hit counts. A ray that
        // would hit at 5 reports nothing when it starts with 3, and neither does a sphere that
        // would touch at exactly its limit of 4.5.
        float radius, start;
        bool hit;
        float distance;
        vec3 normal; // normalised before comparing
    } cases[] = {
        {"ray on the face", {0.2f, 0.3f, 5}, {0, 0, -1}, 0, none, true, 5, {0, 0, 1}},
        {"sphere on the face", {0.2f, 0.3f, 5}, {0, 0, -1}, 0.5f, none, true, 4.5f, {0, 0, 1}},
        {"sphere grazing the edge x = 1", {1.3f, 0, 5}, {0, 0, -1}, 0.5f, none, true, 4.6f, {0.6f, 0, 0.8f}},
        {"sphere grazing the corner",
         {1.3f, 1.3f, 5},
         {0, 0, -1},
         0.5f,
         none,
         true,
         5 - std::sqrt(0.25f - 0.18f),
         {0.3f, 0.3f, std::sqrt(0.25f - 0.18f)}},
        {"sphere passing the edge", {1.6f, 0, 5}, {0, 0, -1}, 0.5f, none, false, none, {}},
        {"ray passing the edge", {1.01f, 0, 5}, {0, 0, -1}, 0, none, false, none, {}},
        {"sphere from behind the face", {0, 0, -5}, {0, 0, 1}, 0.5f, none, false, none, {}},
        {"ray from behind the face", {0, 0, -5}, {0, 0, 1}, 0, none, true, 5, {0, 0, 1}},
        {"ray away from the face", {0, 0, 5}, {0, 0, 1}, 0, none, false, none, {}},
        {"nearer hit kept by the ray", {0, 0, 5}, {0, 0, -1}, 0, 3, false, 3, {}},
        {"nearer hit kept by the sphere", {0, 0, 5}, {0, 0, -1}, 0.5f, 4.5f, false, 4.5f, {}},
        {"slanted ray", {-2.4f, 0, 4}, vec3(0.6f, 0, -0.8f), 0, none, true, 5, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        float distance = c.start;
        // A value no case produces, so that a miss which writes to the normal shows up below.
        vec3 normal(9, 9, 9);
        EXPECT_EQ(StaticObject::intersectMesh(c.origin, c.direction, c.radius, mesh.get(), distance, normal),
                  c.hit);
        EXPECT_NEAR(distance, c.distance, 1e-4f);
        if (c.hit) {
            expectNear(normal.normalised(), c.normal.normalised());
        } else {
            EXPECT_EQ(normal, vec3(9, 9, 9));
        }
    }
}

// The scale widens the mesh about its own origin while the ray stays as given. x = 1.5 lies
// outside -1..1 but inside -2..2, and y = 1.2 still misses because only x was doubled.
TEST(StaticObjectMesh, AScaleMultipliesTheTriangles) {
    const std::unique_ptr<Mesh> mesh = square();
    const struct {
        const char* what;
        vec3 origin, scale;
        float radius;
        bool hit;
        float distance;
    } cases[] = {
        {"beside the square", {1.5f, 0, 5}, {1, 1, 1}, 0, false, 100},
        {"on the square twice as wide", {1.5f, 0, 5}, {2, 1, 1}, 0, true, 5},
        {"sphere on the square twice as wide", {1.5f, 0, 5}, {2, 1, 1}, 0.5f, true, 4.5f},
        {"above the square twice as wide", {1.5f, 1.2f, 5}, {2, 1, 1}, 0, false, 100},
        {"on the square twice as tall", {0, 1.5f, 5}, {1, 2, 1}, 0, true, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        float distance = 100;
        vec3 normal;
        EXPECT_EQ(StaticObject::intersectMesh(c.origin, {0, 0, -1}, c.radius, mesh.get(), distance, normal,
                                              c.scale),
                  c.hit);
        EXPECT_NEAR(distance, c.distance, 1e-4f);
    }
}

TEST(StaticObjectMesh, NearestOfSeveralTriangles) {
    // Two squares, at z = 0 and z = 2, listed far one first.
    const std::unique_ptr<Mesh> mesh = makeMesh(
        {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 2}, {-1, -1, 2}, {1, -1, 2}, {1, 1, 2}, {-1, 1, 2}},
        {0, 1, 2, 4, 5, 6});
    for (float radius : {0.0f, 0.25f}) {
        float distance = 100;
        vec3 normal;
        EXPECT_TRUE(
            StaticObject::intersectMesh({0.5f, -0.5f, 5}, {0, 0, -1}, radius, mesh.get(), distance, normal));
        // From z = 5 the upper triangle is 3 away and the lower one 5, so the later, nearer hit
        // must replace the earlier one. A sphere stops its radius sooner.
        EXPECT_NEAR(distance, 3 - radius, 1e-4f);
    }
}

// A mesh without buffers and a null mesh are both accepted as having nothing to hit, and the
// distance stays as it was.
TEST(StaticObjectMesh, MeshesWithoutTrianglesNeverHit) {
    Mesh empty;
    float distance = 100;
    vec3 normal;
    EXPECT_FALSE(StaticObject::intersectMesh({0, 0, 5}, {0, 0, -1}, 0, &empty, distance, normal));
    EXPECT_FALSE(StaticObject::intersectMesh({0, 0, 5}, {0, 0, -1}, 0, nullptr, distance, normal));
    EXPECT_EQ(distance, 100);
}

TEST(Object, NameAndBoundPosition) {
    script::Value definition;
    definition["name"] = "villager";
    definition["material"] = "cloth";
    Object named(definition);
    EXPECT_STREQ(named.getName(), "villager");
    // A name given to the constructor wins over the one in the definition, while the definition
    // itself remains readable under "data".
    Object renamed(definition, "Node7");
    EXPECT_STREQ(renamed.getName(), "Node7");
    EXPECT_STREQ(renamed.getData().find("data.material").getString(), "cloth");

    // The script value and the node share one position: a write from the script side shows in
    // getPosition, and setPosition shows in the script value.
    renamed.getData()["position"].set(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(renamed.getPosition(), vec3(1, 2, 3));
    renamed.setPosition(vec3(4, 5, 6));
    EXPECT_EQ(renamed.getData()["position"].toVec3(), vec3(4, 5, 6));
    // With no model loaded, the top point lies one unit above the position: y = 5 gives 6.
    expectNear(renamed.getTopPoint(), vec3(4, 6, 6));

    // Braces are needed here; with parentheses the line would declare a function instead of an
    // object.
    Object anonymous{script::Value()};
    // Without a name the result is an empty string, not null, so it can be printed or compared
    // directly.
    EXPECT_STREQ(anonymous.getName(), "");
    EXPECT_TRUE(anonymous.getData()["data"].isNull());
    EXPECT_FALSE(anonymous.isActive());
    anonymous.setActive(true);
    EXPECT_TRUE(anonymous.isActive());
    EXPECT_EQ(anonymous.getLevel(), nullptr);

    // The defaults: nothing hits, nothing dies, and every bone is the identity.
    float distance = 5;
    vec3 normal;
    EXPECT_FALSE(anonymous.intersectRay(Ray(vec3(), vec3(0, 0, -1)), 0, distance, normal));
    EXPECT_EQ(distance, 5);
    EXPECT_FALSE(anonymous.damage(10, nullptr));
    const Matrix& bone = anonymous.getBoneTransform("hand.R");
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bone.m[i], Matrix().m[i]);
}

// A rock: a small drawn box, a larger COLLISION box and a second COLLISION mesh.
std::string box(const char* name, float h, const char* material = nullptr) {
    std::string v;
    // The bits of k choose the signs: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is therefore
    // (h, -h, h), and the face list below relies on this numbering.
    for (int k = 0; k < 8; ++k) {
        v += std::to_string(k & 1 ? h : -h) + " " + std::to_string(k & 2 ? h : -h) + " " +
             std::to_string(k & 4 ? h : -h) + " ";
    }
    // Outward faces: -x, +x, -y, +y, -z, +z.
    const char* faces = "0 4 6 0 6 2 1 3 7 1 7 5 0 1 5 0 5 4 2 6 7 2 7 3 0 2 3 0 3 1 4 5 7 4 7 6";
    std::string out = std::string("<mesh name=\"") + name + "\" size=\"8\"><vertices>" + v + "</vertices>";
    // With no material given the element is left out altogether, and the drawable then gets the
    // object default, object.mat.
    if (material) out += std::string("<material name=\"") + material + "\"/>";
    return out + "<polygons size=\"12\">" + faces + "</polygons></mesh>";
}

class ObjectGL : public GameGL {
protected:
    // A model file in the scratch folder, read through the model loader.
    void addModel(const char* name, const std::string& body) {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before anything loads it.
        std::ofstream(dir / name) << "<model version=\"2\">" << body << "</model>";
    }
};

TEST_F(ObjectGL, SetUpIsSilent) {
    EXPECT_EQ(log, "");
}

TEST_F(ObjectGL, MaterialNames) {
    writePNG("stone.png", 200, 10, 10);
    writePNG("stone_n.png", 128, 128, 255);
    writePNG("bark.png", 90, 60, 20);
    // An ASSERT that fails inside the lambda leaves only the lambda, so the check of the captured
    // text at the end still runs.
    std::string out = capture([&] {
        Material* object = resources->materials.get("object.mat");
        Material* animated = resources->materials.get("animated.mat");
        Material* animated1 = resources->materials.get("animated1.mat");
        ASSERT_TRUE(object && animated && animated1);
        // Without a name, null or empty alike, the weight count alone picks the default: 0 gives
        // object.mat, 4 gives animated.mat, and 1 to 3 share animated1.mat.
        const struct {
            const char* name;
            int weights;
            Material* expected;
        } defaults[] = {{nullptr, 0, object}, {"", 0, object},         {nullptr, 4, animated},
                        {"", 1, animated1},   {nullptr, 2, animated1}, {nullptr, 3, animated1}};
        for (const auto& d : defaults)
            EXPECT_EQ(Object::getMaterial(d.name, d.weights), d.expected) << d.weights;

        // A name that is a material file returns that file's own material, not a new one built
        // from a default.
        Material* ground = Object::getMaterial("Default.mat", 0);
        ASSERT_NE(ground, nullptr);
        EXPECT_EQ(ground, resources->materials.get("Default.mat"));
        EXPECT_EQ(ground->getScheme(0)->getTextureBySampler("diffusemap"),
                  resources->textures.get("#6a8a40"));

        // Other names build a new material from a base, chosen by the weight count or by the
        // fallback if one is given. The name finds its textures: stone takes stone.png and
        // stone_n.png. Whatever has no file keeps the base's texture, so bark gets its own colours
        // but the base's normal map, and nothing keeps both.
        const struct {
            const char* name;
            int weights;
            const char* fallback;
            Material* base;
            const char* diffuse; // null: the base's own
            const char* normal;  // null: the base's own (the default materials' flat map)
        } plain[] = {
            {"stone", 0, nullptr, object, "stone.png", "stone_n.png"},
            {"bark", 4, nullptr, animated, "bark.png", nullptr},
            {"nothing", 2, nullptr, animated1, nullptr, nullptr},
            {"mossy", 0, "Default.mat", ground, nullptr, nullptr},
        };
        for (const auto& p : plain) {
            SCOPED_TRACE(p.name);
            Material* m = Object::getMaterial(p.name, p.weights, p.fallback);
            ASSERT_NE(m, nullptr);
            // The base is shared by other objects, so it must not be the one that receives the new
            // textures.
            EXPECT_NE(m, p.base);
            // The result is stored under the plain name, which is how the second call finds the
            // same material again instead of building another.
            EXPECT_EQ(resources->materials.getIfLoaded(p.name), m);
            EXPECT_EQ(Object::getMaterial(p.name, p.weights, p.fallback), m); // found again
            base::MaterialScheme* scheme = m->getScheme(0);
            EXPECT_EQ(scheme->getShader(), p.base->getScheme(0)->getShader());
            EXPECT_TRUE(scheme->isShaderLinked());
            base::Texture* diffuse = p.diffuse ? resources->textures.get(p.diffuse)
                                               : p.base->getScheme(0)->getTextureBySampler("diffusemap");
            EXPECT_EQ(scheme->getTextureBySampler("diffusemap"), diffuse);
            EXPECT_EQ(scheme->getTextureBySampler("normalmap"),
                      p.normal ? resources->textures.get(p.normal)
                               : p.base->getScheme(0)->getTextureBySampler("normalmap"));
        }
        // The texture's own file name makes a material with the same textures.
        Material* byFile = Object::getMaterial("stone.png", 0);
        ASSERT_NE(byFile, nullptr);
        // The full name is the key, so stone and stone.png are two materials even though their
        // textures agree. The normal map is still found as stone_n.png, with the suffix placed
        // before the extension.
        EXPECT_NE(byFile, Object::getMaterial("stone", 0));
        EXPECT_EQ(byFile->getScheme(0)->getTextureBySampler("diffusemap"),
                  resources->textures.get("stone.png"));
        EXPECT_EQ(byFile->getScheme(0)->getTextureBySampler("normalmap"),
                  resources->textures.get("stone_n.png"));
        // A name too long for the texture names is cut, not overrun.
        const std::string longName(200, 'q');
        EXPECT_NE(Object::getMaterial(longName.c_str(), 0), nullptr);
    });
    // Several names above have no texture of their own, so a missing file here must not be
    // reported as an error.
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

TEST_F(ObjectGL, WithoutDefaultMaterialsDrawablesHaveNone) {
    // Replaces the fixture's resources with a set lacking the default materials. Neither the
    // default itself nor a material built from it, such as plain, can then be had.
    resources = makeResources(false);
    addModel("crate.xml", box("crate", 0.5f));
    std::string out = capture([&] {
        EXPECT_EQ(Object::getMaterial(nullptr, 0), nullptr);
        EXPECT_EQ(Object::getMaterial("plain", 0), nullptr);
    });
    StaticObject crate("crate.xml");
    // A missing material does not cost the object its drawable; it is made with a null material.
    ASSERT_EQ(crate.getDrawableCount(), 1u);
    EXPECT_EQ(crate.getDrawable(0)->getMaterial(), nullptr);
    // Drawn with no material, it draws nothing and does not fail.
    base::RenderState state;
    crate.getDrawable(0)->draw(state);
    EXPECT_EQ(takeGLErrors(), "");
}

TEST_F(ObjectGL, StaticObjectUsesItsCollisionMesh) {
    // The three boxes have different half sizes so that a distance tells which one was hit: from y
    // = 5 a ray stops after 4.5 at the drawn box, 4 at COLLISION and 3 at COLLISION.001.
    addModel("rock.xml", box("rock", 0.5f) + box("COLLISION", 1) + box("COLLISION.001", 2));
    StaticObject rock("rock.xml");
    EXPECT_STREQ(rock.getName(), "rock.xml");
    ASSERT_EQ(rock.getDrawableCount(), 1u); // the COLLISION meshes are never drawn
    auto* drawn = dynamic_cast<base::DrawableMesh*>(rock.getDrawable(0));
    ASSERT_NE(drawn, nullptr);
    base::Model* model = resources->models.get("rock.xml");
    EXPECT_EQ(drawn->getMesh(), model->getMeshByName("rock"));
    EXPECT_EQ(drawn->getMaterial(), resources->materials.get("object.mat"));
    EXPECT_EQ(rock.getCollisionMesh(), model->getMeshByName("COLLISION"));
    // The bounds cover the drawn mesh only, and the larger collision boxes do not widen them.
    expectNear(rock.getBounds().min, vec3(-0.5f, -0.5f, -0.5f));
    expectNear(rock.getBounds().max, vec3(0.5f, 0.5f, 0.5f));

    // Rays meet the COLLISION box (half size 1), in the world where the rock stands.
    base::Scene scene;
    auto* placed = new StaticObject("rock.xml");
    scene.addNode(placed);
    placed->setPosition(vec3(10, 0, 0));
    // After a quarter turn about y the local z axis lies along world x. The box looks the same,
    // but its normals must be turned back into the world: the face hit from -x is the local -z
    // one.
    placed->setOrientation(Quaternion(vec3(0, 1, 0), 3.14159265f / 2));
    // The rays below are given in world space, so the new placement has to be worked out first.
    scene.update();
    // A ray must pass the object's bounds before the collision mesh is tried. At z = 0.7 it would
    // meet COLLISION, half size 1, but misses the bounds, half size 0.5. A collision mesh larger
    // than the drawn one therefore counts only where the ray also crosses those bounds.
    const struct {
        vec3 origin, direction;
        float radius;
        bool hit;
        float distance;
        vec3 normal;
    } cases[] = {
        {{10, 5, 0}, {0, -1, 0}, 0, true, 4, {0, 1, 0}},
        {{5, 0, 0}, {1, 0, 0}, 0, true, 4, {-1, 0, 0}},
        {{5, 0, 0}, {1, 0, 0}, 0.5f, true, 3.5f, {-1, 0, 0}},
        {{10, 5, 1.2f}, {0, -1, 0}, 0, false, 100, {}}, // past the box, whatever the rock's bounds
        {{10, 5, 0.7f}, {0, -1, 0}, 0, false, 100, {}}, // inside COLLISION, outside the bounds
        {{0, 5, 0}, {0, -1, 0}, 0, false, 100, {}},     // where the rock would be at the origin
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin.x + c.origin.z);
        float distance = 100;
        vec3 normal;
        EXPECT_EQ(placed->intersectRay(Ray(c.origin, c.direction), c.radius, distance, normal), c.hit);
        EXPECT_NEAR(distance, c.distance, 1e-4f);
        if (c.hit) expectNear(normal, c.normal);
    }

    // Placed with a scale, the rock stops rays at its scaled surface: the COLLISION box is
    // then 2 wide in x, 1 in y and 3 in z, turned a quarter about y as above.
    placed->setScale(vec3(1, 0.5f, 1.5f));
    scene.update();
    // Half sizes are now 1, 0.5 and 1.5 in local x, y and z. From above the ray travels 5 - 0.5 =
    // 4.5. Along world x it meets the local z side at 10 - 1.5 = 8.5, which is 3.5 from the start.
    // Along world z the sphere travels 5 - 1 - 0.5 = 3.5.
    const struct {
        vec3 origin, direction;
        float radius;
        bool hit;
        float distance;
        vec3 normal;
    } scaled[] = {
        {{10, 5, 0}, {0, -1, 0}, 0, true, 4.5f, {0, 1, 0}},
        {{5, 0, 0}, {1, 0, 0}, 0, true, 3.5f, {-1, 0, 0}},     // the scale of z lies along x now
        {{10, 0, 5}, {0, 0, -1}, 0.5f, true, 3.5f, {0, 0, 1}}, // and that of x along z
        {{10, 0.7f, 5}, {0, 0, -1}, 0, false, 100, {}},        // above the flattened box
    };
    for (const auto& c : scaled) {
        SCOPED_TRACE(c.origin.x + c.origin.y + c.origin.z);
        float distance = 100;
        vec3 normal;
        EXPECT_EQ(placed->intersectRay(Ray(c.origin, c.direction), c.radius, distance, normal), c.hit);
        EXPECT_NEAR(distance, c.distance, 1e-4f);
        // The normal is compared without normalising it first, so it must have unit length even
        // under an uneven scale.
        if (c.hit) expectNear(normal, c.normal);
    }

    // One mesh asked for by name: drawn alone and tested itself.
    StaticObject single("rock.xml", "rock");
    EXPECT_STREQ(single.getName(), "rock");
    EXPECT_EQ(single.getDrawableCount(), 1u);
    // With no collision mesh the drawn one takes the rays, so the distance is 5 - 0.5 = 4.5 and
    // not the 4 of the COLLISION box.
    EXPECT_EQ(single.getCollisionMesh(), nullptr);
    float distance = 100;
    vec3 normal;
    EXPECT_TRUE(single.intersectRay(Ray(vec3(0, 5, 0), vec3(0, -1, 0)), 0, distance, normal));
    EXPECT_NEAR(distance, 4.5f, 1e-4f);
    EXPECT_FALSE(single.intersectRay(Ray(vec3(0, 5, 0.7f), vec3(0, -1, 0)), 0, distance, normal));
}

TEST_F(ObjectGL, MissingModelGivesAnObjectThatIsNeverHit) {
    std::string out = capture([&] {
        StaticObject ghost("nowhere.xml");
        EXPECT_EQ(ghost.getDrawableCount(), 0u);
        // An object with nothing in it has invalid bounds, not a point at the origin, which the
        // wide ray through the origin below could otherwise touch.
        EXPECT_FALSE(ghost.getBounds().isValid());
        float distance = 100;
        vec3 normal;
        EXPECT_FALSE(ghost.intersectRay(Ray(vec3(0, 5, 0), vec3(0, -1, 0)), 1, distance, normal));
    });
    // The failed load is reported with the file's name, while the object itself stays usable.
    EXPECT_NE(out.find("nowhere.xml"), std::string::npos);
}

TEST_F(ObjectGL, MaterialOfTheDefinitionAndOfTheMesh) {
    writePNG("moss.png", 20, 160, 30);
    addModel("crate.xml", box("crate", 0.5f, "moss"));
    StaticObject crate("crate.xml");
    // getIfLoaded does not load anything, so finding moss here shows that creating the crate made
    // it from the name in the mesh.
    Material* moss = resources->materials.getIfLoaded("moss");
    ASSERT_NE(moss, nullptr);
    EXPECT_EQ(crate.getDrawable(0)->getMaterial(), moss);

    script::Value definition;
    // The mesh in this file names moss, yet the definition's material is the one used: an object
    // can repaint a model without changing it.
    definition["material"] = "Default.mat";
    Object painted(definition, "painted");
    ASSERT_NE(painted.loadModel("crate.xml"), nullptr);
    EXPECT_EQ(painted.getDrawable(0)->getMaterial(), resources->materials.get("Default.mat"));
    EXPECT_EQ(painted.getDrawable(0)->getCustomData(), painted.getCustom());
    EXPECT_EQ(painted.getAnimation(), nullptr);
}

TEST_F(ObjectGL, AnimatedModelGetsAControllerAndABank) {
    // Must come before the model is first loaded, since the animation kinds are picked up while
    // its file is read.
    registerModelExtensions();
    base::Model* model = resources->models.get("character.xml");
    ASSERT_NE(model, nullptr);

    script::Value definition;
    Object still(definition, "still");
    still.loadModel("character.xml");
    // Having animations in the file is not enough; without the ANIMATED flag the object gets no
    // controller.
    EXPECT_EQ(still.getAnimation(), nullptr);
    EXPECT_EQ(still.getDrawable(0)->getMaterial(), resources->materials.get("character.xml:body"));

    Object walker(definition, "walker");
    ASSERT_EQ(walker.loadModel("character.xml", Object::ANIMATED, 1), model);
    base::AnimationController* controller = walker.getAnimation();
    ASSERT_NE(controller, nullptr);
    auto* drawable = dynamic_cast<base::DrawableMesh*>(walker.getDrawable(0));
    ASSERT_NE(drawable, nullptr);
    // Both must use one skeleton, or the poses set by the controller would never reach the drawn
    // mesh.
    EXPECT_EQ(drawable->getSkeleton(), controller->getSkeleton());

    base::AnimationBank* bank = Object::getAnimationBank(model);
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(controller->getBank(), bank);
    EXPECT_EQ(Object::getAnimationBank("character.xml"), bank); // kept on the model
    EXPECT_EQ(model->getExtension<AnimationBankExtension>()->getBank(), bank);
    // A model that cannot be loaded gives a null bank, so callers passing a file name must check
    // for it.
    EXPECT_EQ(Object::getAnimationBank("nothing.xml"), nullptr);
    EXPECT_STREQ(bank->getRootBone(), "root");
    EXPECT_EQ(bank->getAxis(), vec3(0, -1, 0));
    EXPECT_EQ(bank->getSpeedList().size(), 2u); // walk and run
    EXPECT_EQ(Object::getIdleAnimation(model), base::AnimationID("idle"));
    // Loading already sets the idle animation as the base, so nothing has to be played by hand
    // before the first update.
    EXPECT_EQ(controller->getBaseAnimationID(), base::AnimationID("idle"));
    EXPECT_NE(bank->pick(base::AnimationID("Attack"), 0), nullptr);

    // Bones: a real one follows the skeleton, a missing one is the identity.
    controller->update(0.1f);
    const base::Bone* hand = controller->getSkeleton()->getBone("tool");
    ASSERT_NE(hand, nullptr);
    // Comparing addresses shows that the matrix is the bone's own and not a copy. A kept reference
    // follows later poses and is good only while the skeleton exists.
    EXPECT_EQ(&walker.getBoneTransform("tool"), &hand->getTransform());
    const Matrix& missing = walker.getBoneTransform("tail");
    for (int i = 0; i < 16; ++i) EXPECT_EQ(missing.m[i], Matrix().m[i]);
}

// An owner whose hand is one unit up and turned a quarter about y.
class Holder : public Object {
public:
    Holder() : Object(script::Value(), "holder") {
        // The arguments are the three axes and then the position. x turns to -z, y stays, z turns
        // to x, and the origin moves up by one.
        m_hand.set(vec3(0, 0, -1), vec3(0, 1, 0), vec3(1, 0, 0), vec3(0, 1, 0));
    }
    const Matrix& getBoneTransform(const char* bone) override {
        // Keeps only the pointer, not the text, so it may be read only while the caller's string
        // lives.
        lastBone = bone;
        return m_hand;
    }
    const char* lastBone = nullptr;

private:
    Matrix m_hand;
};

TEST_F(ObjectGL, ToolFollowsItsOwnersBone) {
    addModel("sword.xml", box("blade", 0.1f));
    base::Scene scene;
    auto* holder = new Holder;
    scene.addNode(holder);
    holder->setPosition(vec3(5, 0, 0));
    auto* sword = new Tool("sword.xml");
    EXPECT_STREQ(sword->getName(), "sword.xml");
    EXPECT_EQ(sword->getDrawableCount(), 1u);
    holder->addChild(sword);
    sword->setPosition(vec3(0, 0, 3)); // ignored while held
    // Being a child puts the tool in the scene; attaching then makes the named bone, not the
    // tool's own position, decide where it sits.
    sword->attach(holder, "tool");
    scene.update();
    EXPECT_STREQ(holder->lastBone, "tool");
    // The holder stands at (5, 0, 0) and the hand is one unit above it, which gives (5, 1, 0). The
    // tool's own (0, 0, 3) does not show.
    expectNear(sword->getTransform() * vec3(), vec3(5, 1, 0));
    expectNear(sword->getTransform().rotate(vec3(1, 0, 0)), vec3(0, 0, -1));

    // Let go, the tool is an ordinary child again, and the position set while it was held applies:
    // (5, 0, 0) + (0, 0, 3) = (5, 0, 3).
    sword->attach(nullptr, nullptr);
    scene.update();
    expectNear(sword->getTransform() * vec3(), vec3(5, 0, 3));
}

} // namespace

namespace {

// Everything the game's data folder holds for objects loads without an error or a warning.
TEST_F(ObjectGL, DataLoadsSilently) {
    registerModelExtensions();
    std::string out = capture([&] {
        for (const char* name : {"object.mat", "animated.mat", "animated1.mat", "Default.mat"}) {
            Material* m = Object::getMaterial(name, 0);
            ASSERT_NE(m, nullptr) << name;
            EXPECT_TRUE(m->getScheme(0)->isShaderLinked()) << name;
        }
        StaticObject rock("rock.xml");
        ASSERT_EQ(rock.getDrawableCount(), 1u);
        ASSERT_NE(rock.getCollisionMesh(), nullptr);
        // A simple box like the ones built above has 36 indices, so this shows that a detailed
        // mesh was really loaded.
        EXPECT_GT(rock.getCollisionMesh()->getIndexCount(), 100);
        base::MaterialScheme* stone = rock.getDrawable(0)->getMaterial()->getScheme(0);
        EXPECT_EQ(stone->getTextureBySampler("diffusemap"), resources->textures.get("rock.png"));
        EXPECT_EQ(stone->getTextureBySampler("normalmap"), resources->textures.get("rock_n.png"));
        // Standing on the ground: a ray down from above meets it, one beside it does not.
        float distance = 100;
        vec3 normal;
        EXPECT_TRUE(rock.intersectRay(Ray(vec3(0, 5, 0), vec3(0, -1, 0)), 0, distance, normal));
        // A unit normal with y above 0.5 leans less than 60 degrees from straight up, so the ray
        // met an upper face and not a side.
        EXPECT_GT(normal.y, 0.5f);
        EXPECT_FALSE(rock.intersectRay(Ray(vec3(3, 5, 0), vec3(0, -1, 0)), 0, distance, normal));

        // The tree: trunk and leaves drawn, only the trunk stops rays.
        StaticObject tree("tree.xml");
        ASSERT_EQ(tree.getDrawableCount(), 2u);
        ASSERT_NE(tree.getCollisionMesh(), nullptr);
        EXPECT_EQ(tree.getDrawable(0)->getMaterial()->getScheme(0)->getTextureBySampler("normalmap"),
                  resources->textures.get("tree_n.png"));
        // The hit on the rock shortened the distance, and the old value would hide anything
        // farther away, so it is reset before each cast at the tree.
        distance = 100;
        EXPECT_TRUE(tree.intersectRay(Ray(vec3(0, 1, 3), vec3(0, 0, -1)), 0, distance, normal));
        distance = 100;
        // This ray comes down beside the trunk, where only leaves could be in the way, and they
        // are not part of the collision mesh.
        EXPECT_FALSE(tree.intersectRay(Ray(vec3(1, 9, 0), vec3(0, -1, 0)), 0, distance, normal));

        StaticObject crate("crate.xml");
        ASSERT_EQ(crate.getDrawableCount(), 1u);
        // The crate's origin is at its base, not its centre: it spans 0 to 1 in y and so stands on
        // the ground when placed at y = 0.
        EXPECT_NEAR(crate.getBounds().min.y, 0, 1e-4f);
        EXPECT_NEAR(crate.getBounds().max.y, 1, 1e-4f);
        EXPECT_EQ(crate.getDrawable(0)->getMaterial()->getScheme(0)->getTextureBySampler("normalmap"),
                  resources->textures.get("crate_n.png"));

        Tool sword("sword.xml");
        ASSERT_EQ(sword.getDrawableCount(), 1u);
        EXPECT_EQ(sword.getAnimation(), nullptr);
        EXPECT_EQ(sword.getDrawable(0)->getMaterial()->getScheme(0)->getTextureBySampler("diffusemap"),
                  resources->textures.get("sword.png"));

        Object hero(script::Value(), "hero");
        ASSERT_NE(hero.loadModel("character.xml", Object::ANIMATED, 1), nullptr);
        EXPECT_NE(hero.getAnimation(), nullptr);
    });
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    // Stricter than the material test, which looks for errors only: the shipped data must not
    // cause warnings either.
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
}

} // namespace
