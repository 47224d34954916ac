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

#include <cassert>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

Object::Object(const script::Value& definition, const char* name) {
    if (!name) name = definition.get("name").getString();
    if (name) setName(name);
    m_data["data"] = definition;
    m_data.bind("position", &m_position);
}

Object::~Object() {
    assert(!m_level);
    deleteDrawables(false);
}

const Matrix& Object::getBoneTransform(const char* bone) {
    static const Matrix identity;
    const base::Skeleton* skeleton = m_animation ? m_animation->getSkeleton() : nullptr;
    const base::Bone* b = skeleton && bone ? skeleton->getBone(bone) : nullptr;
    return b ? b->getTransform() : identity;
}

bool Object::intersectRay(const Ray&, float, float&, vec3&) {
    return false;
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

bool Object::isCollisionName(const char* name) {
    return name && strncmp(name, "COLLISION", 9) == 0;
}

base::Model* Object::loadModel(const char* name, unsigned flags, int rootMotion, const char* meshName) {
    base::Resources* resources = base::Resources::getInstance();
    base::Model* model = resources ? resources->models.get(name) : nullptr;
    if (!model) return nullptr;
    const char* material = m_data.find("data.material").getString();
    const bool animated = (flags & ANIMATED) && model->getSkeleton();
    for (int i = 0; i < model->getMeshCount(); ++i) {
        const char* meshTitle = model->getMeshName(i);
        if (meshName && strcmp(meshName, meshTitle ? meshTitle : "") != 0) continue;
        if (isCollisionName(meshTitle)) continue;
        base::Mesh* mesh = model->getMesh(i);
        auto* drawable = new base::DrawableMesh(mesh);
        const int weights = animated ? mesh->getWeightsPerVertex() : 0;
        drawable->setMaterial(getMaterial(material ? material : model->getMaterialName(i), weights));
        drawable->setCustomData(m_custom);
        if (weights != 0) {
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
    resources->materials.add(name, material, nullptr, 1);
    base::MaterialScheme* scheme = material->getScheme(0);
    if (!scheme) return material;

    int length = static_cast<int>(strlen(name));
    if (length > 4 && strcmp(name + length - 4, ".png") == 0) length -= 4;
    char texture[64];
    snprintf(texture, sizeof texture, "%.*s.png", length, name);
    if (base::Texture* diffuse = findTexture(resources, texture)) scheme->setTexture("diffusemap", diffuse);
    snprintf(texture, sizeof texture, "%.*s_n.png", length, name);
    if (base::Texture* normal = findTexture(resources, texture)) scheme->setTexture("normalmap", normal);
    scheme->compile();
    return material;
}

base::AnimationBank* Object::getAnimationBank(base::Model* model) {
    if (!model) return nullptr;
    if (auto* cached = model->getExtension<AnimationBankExtension>()) return cached->getBank();
    if (model->getAnimationCount() == 0) return nullptr;
    auto* bank = new base::AnimationBank("root", vec3(0, -1, 0));
    model->addExtension(new AnimationBankExtension(bank));
    // Each animation's kind from the first property extension of its name, found in one pass.
    std::unordered_map<std::string_view, int> kinds;
    for (const base::ModelExtension* e : model->getExtensions()) {
        if (e->getType() != AnimationPropertyExtension::staticType()) continue;
        const auto* p = static_cast<const AnimationPropertyExtension*>(e);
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

// Entry distance of the ray into the box grown by radius on every side.
bool hitsBox(const vec3& origin, const vec3& direction, const BoundingBox& box, float radius, float& t) {
    if (!box.isValid()) return false;
    const vec3 half = box.size() * 0.5f + vec3(radius, radius, radius);
    return intersectRayBox(origin, direction, box.centre(), half, t);
}

} // namespace

bool StaticObject::intersectRay(const Ray& ray, float radius, float& distance, vec3& normal) {
    const Matrix& world = getDerivedTransform();
    const vec3 origin = world.untransform(ray.origin);
    const vec3 direction = world.unrotate(ray.direction);
    float entry;
    if (!hitsBox(origin, direction, m_bounds, radius, entry) || entry >= distance) return false;
    vec3 local;
    bool hit = false;
    if (m_collision) {
        hit = intersectMesh(origin, direction, radius, m_collision, distance, local);
    } else {
        for (base::Drawable* d : getDrawables()) {
            auto* drawable = dynamic_cast<base::DrawableMesh*>(d);
            if (drawable && intersectMesh(origin, direction, radius, drawable->getMesh(), distance, local))
                hit = true;
        }
    }
    if (!hit) return false;
    normal = world.rotate(local).normalised();
    return true;
}

bool StaticObject::intersectMesh(const vec3& origin, const vec3& direction, float radius,
                                 const base::Mesh* mesh, float& distance, vec3& normal) {
    if (!mesh || mesh->getPrimitive() != base::Mesh::TRIANGLES) return false;
    float entry;
    if (!hitsBox(origin, direction, mesh->getBounds(), radius, entry) || distance < entry) return false;
    const int count = mesh->getIndexBuffer() ? mesh->getIndexCount() : mesh->getVertexCount();
    bool hit = false;
    for (int i = 0; i + 2 < count; i += 3) {
        const float* pa = mesh->getIndexedPosition(i);
        const float* pb = mesh->getIndexedPosition(i + 1);
        const float* pc = mesh->getIndexedPosition(i + 2);
        if (!pa || !pb || !pc) continue;
        const vec3 a(pa[0], pa[1], pa[2]), b(pb[0], pb[1], pb[2]), c(pc[0], pc[1], pc[2]);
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
        if (facing > 0) continue;
        n.normalise();
        const float nd = n.dot(direction);
        if (nd == 0) continue;
        const vec3 p = origin - n * radius;
        const float t = (n.dot(a) - n.dot(p)) / nd;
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
        if (intersectRaySphere(closest, -direction, origin, radius, back) && back >= 0 && back < distance) {
            distance = back;
            normal = (origin + direction * back) - closest;
            hit = true;
        }
    }
    return hit;
}
