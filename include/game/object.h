#pragma once

// Everything that lives in a level: a scene node with its script data, the level it belongs
// to and an active flag, and the operations through which the level and other objects talk
// to it. Also the rules by which a model becomes drawables with materials and its animations
// an animation bank, and the static objects that answer ray and swept-sphere queries.

#include <base/animationbank.h>
#include <base/bounds.h>
#include <base/scene.h>
#include <script/value.h>

#include <memory>

namespace base {
class AnimationController;
class Material;
class Mesh;
class Model;
} // namespace base

class CastIndex;
class Level;

class Object : public base::SceneNode {
public:
    // The name is `name`, or the definition's member "name" when `name` is null. The data
    // holds "data" (the definition) and "position" (bound to the node's position).
    Object(const script::Value& definition, const char* name = nullptr);
    // Deletes the node's own drawables. The object must have left its level.
    ~Object() override;

    virtual void addedToLevel() {}
    virtual void update(float dt) { (void)dt; }
    // The bone's absolute matrix; the identity without a controller or such a bone.
    virtual const Matrix& getBoneTransform(const char* bone);
    virtual vec3 getTopPoint() { return getPosition() + vec3(0, 1, 0); }
    // Nearest hit: true only for a hit nearer than `distance`, which is then lowered to it,
    // with `normal` set (not necessarily of unit length). A radius above 0 sweeps a sphere.
    virtual bool intersectRay(const Ray& ray, float radius, float& distance, vec3& normal);
    // Where intersectRay can find a hit, for the level's cast index: nowhere; within `box`, in
    // world space (the centre of a swept sphere then comes within its radius of the box); or
    // anywhere, so that every cast asks the object. The kind stays while the object is in a
    // level; the box is asked again after the node changed.
    enum class Reach { NOWHERE, BOX, ANYWHERE };
    virtual Reach getReach(BoundingBox& box);
    // True when the object died of it.
    virtual bool damage(float amount, Object* attacker);
    virtual void setTalkTarget(Object* partner) { (void)partner; }

    // With a level the level decides; without one only the flag is set.
    void setActive(bool active);
    bool isActive() const { return m_active; }
    Level* getLevel() const { return m_level; }
    script::Value& getData() { return m_data; }
    const script::Value& getData() const { return m_data; }
    base::AnimationController* getAnimation() const { return m_animation.get(); }
    // Data of the "custom" automatic shader variable of every drawable of the object.
    float* getCustom() { return m_custom; }

    enum ModelFlags : unsigned { ANIMATED = 1 };
    // Adds a drawable for each mesh of the model (only the one named meshName when given;
    // never those named "COLLISION..."), with an animation controller for skinned meshes when
    // ANIMATED is set. Null, and no drawables, when the model cannot be fetched.
    base::Model* loadModel(const char* model, unsigned flags = 0, int rootMotion = 0,
                           const char* meshName = nullptr);

    // The material for a mesh: a null or empty name gives "object.mat", "animated.mat" or
    // "animated1.mat" for 0, 4 or other weights per vertex; a name with ".mat" is a material
    // file; any other name not yet registered becomes a copy of the fallback (or the default)
    // with name.png as "diffusemap" and name_n.png as "normalmap" when they exist.
    static base::Material* getMaterial(const char* name, int weightsPerVertex,
                                       const char* fallback = nullptr);
    // The model's bank, built on its first use and kept on the model.
    static base::AnimationBank* getAnimationBank(base::Model* model);
    static base::AnimationBank* getAnimationBank(const char* model);
    // The first animation marked idle, or id −1.
    static base::AnimationID getIdleAnimation(base::Model* model);

    // True for a mesh name beginning with "COLLISION".
    static bool isCollisionName(const char* name);

    // Also tells the level's cast index that the object moved.
    void changed() override;

protected:
    friend class Level;
    friend class CastIndex;

    script::Value m_data;
    std::unique_ptr<base::AnimationController> m_animation;
    Level* m_level = nullptr; // set and cleared by the level
    bool m_active = false;
    float m_custom[4] = {0, 0, 0, 0};
    CastIndex* m_castIndex = nullptr; // the level's, while it holds an entry of this object
    int m_castEntry = -1;
};

// A model placed in the world, answering ray and swept-sphere queries against its triangles
// (those of its COLLISION mesh when it has one).
class StaticObject : public Object {
public:
    // Draws only the mesh named `mesh` when given (and tests it), else every mesh but the
    // COLLISION ones; the first COLLISION mesh is then used for queries.
    StaticObject(const char* model, const char* mesh = nullptr);

    bool intersectRay(const Ray& ray, float radius, float& distance, vec3& normal) override;
    // The world box of the triangles it tests.
    Reach getReach(BoundingBox& box) override;

    const BoundingBox& getBounds() const { return m_bounds; }
    base::Mesh* getCollisionMesh() const { return m_collision; }

    // Nearest hit of a ray (radius 0) or a swept sphere against the mesh's triangles, each
    // vertex multiplied by the scale first, in the mesh's space; the same contract as intersectRay.
    static bool intersectMesh(const vec3& origin, const vec3& direction, float radius, const base::Mesh* mesh,
                              float& distance, vec3& normal, const vec3& scale = vec3(1, 1, 1));

protected:
    void takeBounds();

    BoundingBox m_bounds;
    base::Mesh* m_collision = nullptr; // the model's
};
