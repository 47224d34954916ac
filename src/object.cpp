/*
 * Builds an object's drawables from a model and answers swept-sphere queries against static
 * geometry. loadModel makes a drawable for each wanted mesh, finds or makes its material and, for
 * skinned meshes, sets up one animation controller with a bank cached on the model. A StaticObject
 * loads its model on construction, notes a collision mesh and takes its bounds. Its ray query then
 * moves the ray into the object's frame, rejects by box and walks the triangles, and distance
 * shrinks at each nearer hit so that the nearest one is left.
 */
#include <base/animation.h>
#include <base/animationcontroller.h>
#include <base/drawablemesh.h>
#include <base/geometry.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/model.h>
#include <base/resources.h>
#include <base/skeleton.h>
#include <base/texture.h>
#include <game/level.h>
#include <game/modelextensions.h>
#include <game/object.h>

#include "castindex_local.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

// A name passed in wins over the definition's own; with neither, no name is set.
Object::Object(const script::Value& definition, const char* name) {
    if (!name) name = definition.get("name").getString();
    if (name) setName(name);
    m_data["data"] = definition;
    m_data.bind("position", &m_position);
}

// The object must have left its level before it is destroyed.
Object::~Object() {
    assert(!m_level);
    deleteDrawables(false);
}

// Falls back to a shared identity matrix when there is no controller, no skeleton, a null name or
// no such bone, so the reference returned is valid in each case.
const Matrix& Object::getBoneTransform(const char* bone) {
    static const Matrix identity;
    const base::Skeleton* skeleton = m_animation ? m_animation->getSkeleton() : nullptr;
    const base::Bone* b = skeleton && bone ? skeleton->getBone(bone) : nullptr;
    return b ? b->getTransform() : identity;
}

bool Object::intersectRay(const Ray&, float, float&, vec3&) {
    return false;
}

Object::Reach Object::getReach(BoundingBox&) {
    return Reach::ANYWHERE;
}

// The cast index is told of each change here, because it would otherwise keep the object where it
// was before the move.
void Object::changed() {
    base::SceneNode::changed();
    if (m_castIndex) m_castIndex->moved(this);
}

bool Object::damage(float, Object*) {
    return false;
}

void Object::setActive(bool active) {
    // The level keeps its list of active objects in step with the flag.
    if (m_level)
        m_level->setActive(this, active);
    else
        m_active = active;
}

// A case-sensitive prefix test over the nine letters, so COLLISION_low counts as well.
bool Object::isCollisionName(const char* name) {
    return name && strncmp(name, "COLLISION", 9) == 0;
}

// Returns the model even when no mesh passed the filters. A data.material entry in the object's
// script data replaces the material names of all its meshes.
base::Model* Object::loadModel(const char* name, unsigned flags, int rootMotion, const char* meshName) {
    base::Resources* resources = base::Resources::getInstance();
    base::Model* model = resources ? resources->models.get(name) : nullptr;
    if (!model) return nullptr;
    const char* material = m_data.find("data.material").getString();
    const bool animated = (flags & ANIMATED) && model->getSkeleton();
    for (int i = 0; i < model->getMeshCount(); ++i) {
        const char* meshTitle = model->getMeshName(i);
        // A mesh without a title is compared as an empty name.
        if (meshName && strcmp(meshName, meshTitle ? meshTitle : "") != 0) continue;
        if (isCollisionName(meshTitle)) continue;
        base::Mesh* mesh = model->getMesh(i);
        auto* drawable = new base::DrawableMesh(mesh);
        // Zero weights mean a rigid mesh, either by its own data or because ANIMATED or the
        // skeleton is missing. The same number picks the standard material and decides below
        // whether a skeleton is attached.
        const int weights = animated ? mesh->getWeightsPerVertex() : 0;
        drawable->setMaterial(getMaterial(material ? material : model->getMaterialName(i), weights));
        drawable->setCustomData(m_custom);
        if (weights != 0) {
            // Made at the first skinned mesh and shared by the later ones, so the parts of a body
            // move together. The model is set first, since the idle animation and the skeleton are
            // taken from it afterwards.
            if (!m_animation) {
                m_animation = std::make_unique<base::AnimationController>();
                m_animation->setModel(model, getAnimationBank(model), rootMotion != 0);
                m_animation->setBaseAnimation(getIdleAnimation(model));
            }
            drawable->setSkeleton(m_animation->getSkeleton());
        }
        addDrawable(drawable);
    }
    return model;
}

namespace {

// The texture when the file exists (or the name is known already); else null, silently.
base::Texture* findTexture(base::Resources* resources, const char* name) {
    if (base::Texture* known = resources->textures.getIfLoaded(name)) return known;
    char path[1024];
    if (!resources->textures.findFile(name, path, sizeof path)) return nullptr;
    return resources->textures.get(name);
}

} // namespace

// An empty name gives the standard material for the weight count. A name containing .mat is
// loaded, and another is looked up among the materials already there. What is still not found is
// treated as a texture name and gets a copy of the fallback. The fallback is resolved by a call
// that has a null fallback itself, so the recursion ends at a standard material.
base::Material* Object::getMaterial(const char* name, int weights, const char* fallback) {
    base::Resources* resources = base::Resources::getInstance();
    if (!resources) return nullptr;
    if (!name || !*name) {
        const char* standard = weights == 0 ? "object.mat" : weights == 4 ? "animated.mat" : "animated1.mat";
        return resources->materials.get(standard);
    }
    base::Material* found =
        strstr(name, ".mat") ? resources->materials.get(name) : resources->materials.getIfLoaded(name);
    if (found) return found;

    // A texture name: a copy of the fallback with the textures of that name.
    base::Material* source = getMaterial(fallback, weights, nullptr);
    if (!source) return nullptr;
    base::Material* material = source->clone();
    // Registered under the texture name, so that the next request for it finds this copy through
    // getIfLoaded instead of cloning again.
    resources->materials.add(name, material, nullptr, 1);
    base::MaterialScheme* scheme = material->getScheme(0);
    if (!scheme) return material;

    int length = static_cast<int>(strlen(name));
    // Both rock and rock.png give rock.png and rock_n.png below. A name that is nothing but .png
    // keeps its four characters.
    if (length > 4 && strcmp(name + length - 4, ".png") == 0) length -= 4;
    char texture[64];
    snprintf(texture, sizeof texture, "%.*s.png", length, name);
    // Also on the other schemes that sample it (grass.mat's "upper").
    if (base::Texture* diffuse = findTexture(resources, texture)) {
        scheme->setTexture("diffusemap", diffuse);
        material->setTexture("diffusemap", diffuse);
    }
    snprintf(texture, sizeof texture, "%.*s_n.png", length, name);
    if (base::Texture* normal = findTexture(resources, texture)) {
        scheme->setTexture("normalmap", normal);
        material->setTexture("normalmap", normal);
    }
    scheme->compile();
    return material;
}

// The bank is built once per model and kept on it as an extension, so objects with the same model
// share it. A model without animations gives null, and nothing is cached for it.
base::AnimationBank* Object::getAnimationBank(base::Model* model) {
    if (!model) return nullptr;
    if (auto* cached = model->getExtension<AnimationBankExtension>()) return cached->getBank();
    if (model->getAnimationCount() == 0) return nullptr;
    auto* bank = new base::AnimationBank("root", vec3(0, -1, 0));
    model->addExtension(new AnimationBankExtension(bank));
    // Each animation's kind from the first property extension of its name, found in one pass.
    std::unordered_map<std::string_view, int> kinds;
    for (const base::ModelExtension* e : model->getExtensions()) {
        // The type check is what makes the static_cast valid: the list also holds other
        // extensions, among them the bank extension just added.
        if (e->getType() != AnimationPropertyExtension::staticType()) continue;
        const auto* p = static_cast<const AnimationPropertyExtension*>(e);
        // emplace does not overwrite, so with a repeated name the first extension decides. The key
        // only views the name, which the extension holds for longer than this map lives.
        kinds.emplace(p->getName(), p->getKind());
    }
    for (int i = 0; i < model->getAnimationCount(); ++i) {
        base::Animation* animation = model->getAnimation(i);
        const auto found = kinds.find(animation->getName());
        const int kind = found == kinds.end() ? AnimationPropertyExtension::NONE : found->second;
        bank->add(base::AnimationID(animation->getName()), animation, -1, 1.0f,
                  kind == AnimationPropertyExtension::MOVE);
    }
    return bank;
}

base::AnimationBank* Object::getAnimationBank(const char* name) {
    base::Resources* resources = base::Resources::getInstance();
    return resources ? getAnimationBank(resources->models.get(name)) : nullptr;
}

// The first extension marked IDLE wins; an id made from -1 stands for having none.
base::AnimationID Object::getIdleAnimation(base::Model* model) {
    if (!model) return base::AnimationID(-1);
    for (const base::ModelExtension* e : model->getExtensions()) {
        if (e->getType() != AnimationPropertyExtension::staticType()) continue;
        const auto* p = static_cast<const AnimationPropertyExtension*>(e);
        if (p->getKind() == AnimationPropertyExtension::IDLE) return base::AnimationID(p->getName());
    }
    return base::AnimationID(-1);
}

// Static objects

StaticObject::StaticObject(const char* model, const char* mesh)
    : Object(script::Value(), mesh ? mesh : model) {
    base::Model* m = loadModel(model, 0, 0, mesh);
    // Only a whole model looks for a collision mesh, and the first one is taken. A single chosen
    // mesh is tested by its drawn triangles.
    if (m && !mesh) {
        for (int i = 0; i < m->getMeshCount(); ++i) {
            if (isCollisionName(m->getMeshName(i))) {
                m_collision = m->getMesh(i);
                break;
            }
        }
    }
    takeBounds();
}

// Covers the object's drawables and those of its direct children, but not deeper ones.
// intersectRay multiplies this box by the object's scale, so it is read as a box in unscaled local
// space.
void StaticObject::takeBounds() {
    m_bounds.invalidate();
    getDerivedTransform();
    for (base::Drawable* d : getDrawables()) {
        d->updateBounds();
        m_bounds.include(d->getBounds());
    }
    for (base::SceneNode* child : getChildren()) {
        child->getDerivedTransform();
        for (base::Drawable* d : child->getDrawables()) {
            d->updateBounds();
            m_bounds.include(d->getBounds());
        }
    }
}

namespace {

// The box with each corner multiplied by the scale.
BoundingBox scaled(const BoundingBox& box, const vec3& scale) {
    BoundingBox out;
    if (!box.isValid()) return out;
    const vec3 a(box.min.x * scale.x, box.min.y * scale.y, box.min.z * scale.z);
    const vec3 b(box.max.x * scale.x, box.max.y * scale.y, box.max.z * scale.z);
    // A negative factor swaps the ends, so they are ordered again: x from 1 to 3 times -2 gives -2
    // and -6, stored as -6 to -2.
    out.include(vec3(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)));
    out.include(vec3(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)));
    return out;
}

// Entry distance of the ray into the box grown by radius on every side.
bool hitsBox(const vec3& origin, const vec3& direction, const BoundingBox& box, float radius, float& t) {
    if (!box.isValid()) return false;
    // A sphere touching the box has its centre inside the grown box: a half size of 1 with radius
    // 0.5 becomes 1.5. The grown corners are square, so this may let a near miss through but does
    // not reject a real hit.
    const vec3 half = box.size() * 0.5f + vec3(radius, radius, radius);
    return intersectRayBox(origin, direction, box.centre(), half, t);
}

// A world matrix split into its rotation (unit axes), scale and translation.
struct Frame {
    vec3 axis[3];
    vec3 scale;
    vec3 origin;

    explicit Frame(const Matrix& m) : origin(m.m[12], m.m[13], m.m[14]) {
        float* s[3] = {&scale.x, &scale.y, &scale.z};
        for (int c = 0; c < 3; ++c) {
            const vec3 column(m.m[4 * c], m.m[4 * c + 1], m.m[4 * c + 2]);
            *s[c] = column.length();
            // A collapsed axis gets a zero vector instead of a division by zero, and isValid then
            // refuses the frame. Scale is a length, so mirroring stays in the axis: column (0, 0,
            // -2) gives scale 2 and axis (0, 0, -1).
            axis[c] = *s[c] > 0 ? column * (1 / *s[c]) : vec3();
        }
    }
    bool isValid() const { return scale.x > 0 && scale.y > 0 && scale.z > 0; }
    // Dot products with the axes undo the rotation as long as the axes are perpendicular. Scale is
    // left in, so lengths remain world lengths.
    vec3 unrotate(const vec3& d) const { return vec3(axis[0].dot(d), axis[1].dot(d), axis[2].dot(d)); }
    vec3 untransform(const vec3& p) const { return unrotate(p - origin); }
    vec3 rotate(const vec3& d) const { return axis[0] * d.x + axis[1] * d.y + axis[2] * d.z; }
};

} // namespace

// On entry distance is the farthest hit of interest. It and normal are changed only when something
// nearer is found.
bool StaticObject::intersectRay(const Ray& ray, float radius, float& distance, vec3& normal) {
    // The query runs in the object's rotated frame against its scaled triangles, so the swept
    // sphere stays a sphere and a scaled prop stops a body at its drawn surface.
    const Frame frame(getDerivedTransform());
    if (!frame.isValid()) return false;
    // Rotation and translation keep lengths, so a distance found in this frame holds in the world
    // without conversion.
    const vec3 origin = frame.untransform(ray.origin);
    const vec3 direction = frame.unrotate(ray.direction);
    float entry;
    if (!hitsBox(origin, direction, scaled(m_bounds, frame.scale), radius, entry) || entry >= distance)
        return false;
    vec3 local;
    bool hit = false;
    if (m_collision) {
        hit = intersectMesh(origin, direction, radius, m_collision, distance, local, frame.scale);
    } else {
        // The loop goes on after a hit, because a later drawable may be nearer; each call only
        // accepts what beats the current distance.
        for (base::Drawable* d : getDrawables()) {
            auto* drawable = dynamic_cast<base::DrawableMesh*>(d);
            if (drawable &&
                intersectMesh(origin, direction, radius, drawable->getMesh(), distance, local, frame.scale))
                hit = true;
        }
    }
    if (!hit) return false;
    // The triangles were already scaled, so the normal needs rotation alone. intersectMesh does
    // not always return it at unit length.
    normal = frame.rotate(local).normalised();
    return true;
}

namespace {

// The box of the triangle corners that intersectMesh walks, each multiplied by the scale.
void includeTriangles(const base::Mesh* mesh, const vec3& scale, BoundingBox& box) {
    if (!mesh || mesh->getPrimitive() != base::Mesh::TRIANGLES) return;
    const int count = mesh->getIndexBuffer() ? mesh->getIndexCount() : mesh->getVertexCount();
    // Must visit the same triangles as intersectMesh, or the box would miss places a ray can hit.
    // One or two leftover indices are ignored: a count of 7 gives two triangles.
    for (int i = 0; i + 2 < count; i += 3) {
        const float* corner[3] = {mesh->getIndexedPosition(i), mesh->getIndexedPosition(i + 1),
                                  mesh->getIndexedPosition(i + 2)};
        if (!corner[0] || !corner[1] || !corner[2]) continue;
        for (const float* p : corner) box.include(vec3(p[0] * scale.x, p[1] * scale.y, p[2] * scale.z));
    }
}

} // namespace

// The box is in world space and has no sweep radius added. It is left invalid when the scale is
// zero on an axis or there are no triangles, which are cases where intersectRay finds nothing
// either.
Object::Reach StaticObject::getReach(BoundingBox& box) {
    box.invalidate();
    const Frame frame(getDerivedTransform());
    if (!frame.isValid()) return Reach::BOX;
    BoundingBox local;
    local.invalidate();
    if (m_collision) {
        includeTriangles(m_collision, frame.scale, local);
    } else {
        for (base::Drawable* d : getDrawables())
            if (auto* drawable = dynamic_cast<base::DrawableMesh*>(d))
                includeTriangles(drawable->getMesh(), frame.scale, local);
    }
    if (!local.isValid()) return Reach::BOX;
    // Each world axis spans what the rotated local axes bring to it.
    const vec3 centre = frame.rotate(local.centre()) + frame.origin;
    const vec3 half = local.size() * 0.5f;
    vec3 extent;
    for (int c = 0; c < 3; ++c) {
        const vec3& axis = frame.axis[c];
        const float h = c == 0 ? half.x : c == 1 ? half.y : half.z;
        // Absolute values keep opposite signs from cancelling. With a quarter turn about z and
        // half sizes (3, 1, 1), the x axis brings 3 to y and the y axis brings 1 to x, giving (1,
        // 3, 1).
        extent += vec3(std::fabs(axis.x), std::fabs(axis.y), std::fabs(axis.z)) * h;
    }
    box.set(centre.x - extent.x, centre.y - extent.y, centre.z - extent.z, centre.x + extent.x,
            centre.y + extent.y, centre.z + extent.z);
    return Reach::BOX;
}

bool StaticObject::intersectMesh(const vec3& origin, const vec3& direction, float radius,
                                 const base::Mesh* mesh, float& distance, vec3& normal, const vec3& scale) {
    if (!mesh || mesh->getPrimitive() != base::Mesh::TRIANGLES) return false;
    float entry;
    if (!hitsBox(origin, direction, scaled(mesh->getBounds(), scale), radius, entry) || distance < entry)
        return false;
    const int count = mesh->getIndexBuffer() ? mesh->getIndexCount() : mesh->getVertexCount();
    bool hit = false;
    for (int i = 0; i + 2 < count; i += 3) {
        const float* pa = mesh->getIndexedPosition(i);
        const float* pb = mesh->getIndexedPosition(i + 1);
        const float* pc = mesh->getIndexedPosition(i + 2);
        if (!pa || !pb || !pc) continue;
        const vec3 a(pa[0] * scale.x, pa[1] * scale.y, pa[2] * scale.z);
        const vec3 b(pb[0] * scale.x, pb[1] * scale.y, pb[2] * scale.z);
        const vec3 c(pc[0] * scale.x, pc[1] * scale.y, pc[2] * scale.z);
        // Without a radius this is a plain ray test, and the normal follows the winding a, b, c at
        // whatever length the cross product has.
        if (radius <= 0) {
            float t;
            if (intersectRayTriangle(origin, direction, a, b, c, t) && t >= 0 && t < distance) {
                distance = t;
                normal = (b - a).cross(c - a);
                hit = true;
            }
            continue;
        }
        // A sphere moving along the ray: its nearest point meets the plane first.
        vec3 n = (b - a).cross(c - a);
        const float facing = n.dot(direction);
        // Triangles facing along the motion are passed over, so a sphere can leave through a
        // surface from behind. Only the sign matters here, so the normal is not yet unit length.
        if (facing > 0) continue;
        n.normalise();
        const float nd = n.dot(direction);
        // Motion parallel to the plane never reaches it, and the division below needs a non-zero
        // value.
        if (nd == 0) continue;
        const vec3 p = origin - n * radius;
        // For a floor at y = 0, a centre at y = 5 falling straight down with radius 1 has its
        // lowest point at 4, so t = (0 - 4) / -1 = 4.
        const float t = (n.dot(a) - n.dot(p)) / nd;
        // Written as a negation so that a NaN from a degenerate triangle is skipped too. A
        // negative t goes on, since an edge or corner may still be met ahead.
        if (!(t < distance)) continue;
        const vec3 q = p + direction * t;
        int region;
        const vec3 closest = closestPointOnTriangle(q, a, b, c, region);
        if (region == 0 && t >= 0) {
            distance = t;
            normal = n;
            hit = true;
            continue;
        }
        // Off the face: the sphere meets the closest point of an edge or corner instead.
        float back;
        // Casting back from the contact point to a sphere at the start gives the same travel as
        // moving the sphere to the point. With the point at (0, 0, 0), a start at (0.6, 5, 0),
        // radius 1 and motion straight down, the centre stops at height 0.8, so back is 4.2 and
        // the normal is (0.6, 0.8, 0).
        if (intersectRaySphere(closest, -direction, origin, radius, back) && back >= 0 && back < distance) {
            distance = back;
            normal = (origin + direction * back) - closest;
            hit = true;
        }
    }
    return hit;
}
