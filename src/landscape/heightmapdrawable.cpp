#include <game/heightmapdrawable.h>
#include <game/landscape.h>

#include <base/camera.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/opengl.h>
#include <base/ref.h>
#include <base/renderstate.h>
#include <base/shader.h>
#include <base/shadervars.h>

#include <algorithm>
#include <array>

namespace {

// A patch's list in the buffer, in parts: its stony triangles under a caster, its other stony
// ones, its flat ones under a caster and its other flat ones.
constexpr int PARTS = 4;

} // namespace

struct HeightmapDrawable::PatchBuffers {
    base::Ref<base::HardwareVertexBuffer> vertices;
    base::Ref<base::HardwareBuffer> indices;
    // The strip's triangles as a list: those that may show stones first, then those whose
    // every normal rises to FLAT_NORMAL_Y. The buffer is made from it, with every triangle
    // under a caster.
    std::vector<uint16_t> triangles;
    size_t stonyIndices = 0;
    unsigned vertexArray = 0;
    // Once split under casters: the same triangles as the buffer holds them then, in the parts'
    // order (the same size as the list, so that the buffer's pointer into it stays valid).
    std::vector<uint16_t> ordered;
    bool reordered = false;
    size_t ends[PARTS] = {};

    size_t partStart(int part) const { return part > 0 ? ends[part - 1] : 0; }
    size_t partEnd(int part) const { return ends[part]; }
    // The buffer takes the list as it is.
    void holdTriangles() {
        ordered.assign(triangles.size(), 0);
        reordered = false;
        ends[0] = ends[1] = stonyIndices;
        ends[2] = ends[3] = triangles.size();
        indices->setData(triangles.data(), triangles.size(), false);
    }
};

namespace {

// A material's "flat" scheme, when it has one, draws the triangles whose every normal rises at
// least this far: its shader leaves out what only steeper ground shows (the stones of
// terrain.glsl blend in below 0.85), and a normal between such normals rises as far.
constexpr float FLAT_NORMAL_Y = 0.851f;

// Splits the patch's strip into its triangles, in the strip's own vertex order (an odd
// triangle's first two swapped, which keeps its facing): first those with a normal below
// FLAT_NORMAL_Y, then the rest. Triangles with a repeated index, which cover nothing, and any
// index past the patch's vertices are left out.
void splitTriangles(const PatchGeometry& geometry, std::vector<uint16_t>& triangles, size_t& stonyIndices) {
    const size_t vertexCount =
        std::min<size_t>(geometry.vertexCount, geometry.vertices.size() / PatchGeometry::floatsPerVertex);
    const size_t indexCount = std::min<size_t>(geometry.indexCount, geometry.indices.size());
    auto rises = [&](uint16_t v) {
        return geometry.vertices[v * PatchGeometry::floatsPerVertex + 4] >= FLAT_NORMAL_Y;
    };
    triangles.clear();
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i + 2 < indexCount; ++i) {
            const uint16_t a = geometry.indices[i + (i & 1)], b = geometry.indices[i + 1 - (i & 1)],
                           c = geometry.indices[i + 2];
            if (a == b || b == c || a == c || a >= vertexCount || b >= vertexCount || c >= vertexCount)
                continue;
            const bool flat = rises(a) && rises(b) && rises(c);
            if (flat != (pass == 1)) continue;
            triangles.insert(triangles.end(), {a, b, c});
        }
        if (pass == 0) stonyIndices = triangles.size();
    }
}

// Only the identity turns the patch's normals into the world's unchanged.
bool keepsNormals(const Matrix& m) {
    return m.m[0] == 1 && m.m[1] == 0 && m.m[2] == 0 && m.m[4] == 0 && m.m[5] == 1 && m.m[6] == 0 &&
           m.m[8] == 0 && m.m[9] == 0 && m.m[10] == 1;
}

// Kinds of patch, as bits, each drawn with the material's scheme of that name where it has
// one: ground without stones, ground that no shadow can reach (outside the light's box), and
// ground inside it that no caster stands over. Unshadowed ground takes the same shader with
// or without stones for the last, where it gives what the shadowed one gives when all its
// reads are lit; flat ground has one of its own that keeps the shadowed one's factors.
constexpr unsigned STONELESS = 1, UNSHADOWED = 2, UNCAST = 4, KINDS = 8;
const char* const KIND_SCHEMES[KINDS] = {nullptr, "flat",     "unshadowed", "flat unshadowed",
                                         nullptr, "flat lit", nullptr,      nullptr};
// Nearer ground is drawn before further: the kinds of ground within the light's box first.
constexpr unsigned KIND_ORDER[] = {0, 1, STONELESS | UNCAST, UNSHADOWED, STONELESS | UNSHADOWED};

// The scheme of the pass whose casters darken the light's depth map.
constexpr const char* CASTERS_SCHEME = "shadow";

// The light's depth is read (as terrain.glsl does) only where the shadow matrix takes a point
// into its box: x and y in (0, 1), z below 1. A patch wholly outside, by more than the
// rounding of the interpolated coordinates, takes none of it. A matrix that is not affine
// divides by w, and every patch may be reached.
constexpr float SHADOW_MARGIN = 1e-3f;

bool outsideShadow(const BoundingBox& s) {
    return s.max.x < -SHADOW_MARGIN || s.min.x > 1 + SHADOW_MARGIN || s.max.y < -SHADOW_MARGIN ||
           s.min.y > 1 + SHADOW_MARGIN || s.min.z > 1 + SHADOW_MARGIN;
}

// The "shadowMatrix" the scheme's shader is given, from its own or shared variables.
const float* shadowMatrixOf(const base::MaterialScheme* scheme) {
    if (!scheme) return nullptr;
    for (const base::MaterialScheme::VarSet& set : scheme->getVarSets())
        if (set.vars)
            if (const float* m = set.vars->getFloats("shadowMatrix")) return m;
    return nullptr;
}

// Where no caster drew, the map keeps the depth it was cleared to, the far end of its box,
// and every read there is lit. A fragment reads the texels within one of its point, which
// lies in its triangle's box up to the rounding: a triangle whose box meets no caster's box
// widened by two texels and this much, in the light's x and y, reads only such texels. Where
// the record does not tell its texels, the casters are widened by this much more (a texel of
// maps from 128 texels up).
constexpr float CASTER_MARGIN = SHADOW_MARGIN, UNKNOWN_TEXELS_MARGIN = 1.0f / 128;
constexpr float CASTER_TEXELS = 2;

bool meetsCaster(const BoundingBox& s, const BoundingBox& c) {
    return s.min.x <= c.max.x && c.min.x <= s.max.x && s.min.y <= c.max.y && c.min.y <= s.max.y;
}

} // namespace

HeightmapDrawable::HeightmapDrawable(Landscape* landscape) : m_landscape(landscape) {
    GeometryCallback create, destroy, update;
    create.bind(this, &HeightmapDrawable::createPatchBuffers);
    destroy.bind(this, &HeightmapDrawable::destroyPatchBuffers);
    update.bind(this, &HeightmapDrawable::updatePatchBuffers);
    if (m_landscape) m_landscape->setGeometryCallbacks(create, destroy, update);
}

HeightmapDrawable::~HeightmapDrawable() = default;

void HeightmapDrawable::createPatchBuffers(PatchGeometry* geometry) {
    if (!geometry || geometry->userData) return;
    // Uploads unbind their target, which must not clear another vertex array's indices.
    glBindVertexArray(0);
    PatchBuffers* buffers =
        m_patchBuffers.emplace(geometry, std::make_unique<PatchBuffers>()).first->second.get();
    geometry->userData = buffers;
    splitTriangles(*geometry, buffers->triangles, buffers->stonyIndices);

    auto* vertices = new base::HardwareVertexBuffer(0);
    base::VertexFormat& format = vertices->getFormat();
    format.appendAttribute(base::VertexAttribute::POSITION, base::VertexAttribute::FLOAT3);
    format.appendAttribute(base::VertexAttribute::NORMAL, base::VertexAttribute::FLOAT3);
    format.appendAttribute(base::VertexAttribute::TANGENT, base::VertexAttribute::FLOAT4);
    vertices->setData(geometry->vertices.data(), geometry->vertexCount,
                      PatchGeometry::floatsPerVertex * sizeof(float), false);
    vertices->create();
    buffers->vertices.reset(vertices);

    auto* indices = new base::HardwareBuffer(base::HardwareBuffer::INDEX16);
    indices->create();
    buffers->indices.reset(indices);
    buffers->holdTriangles();

    // Each patch keeps its own vertex array; the drawable's slot is only borrowed.
    m_vertexArray = 0;
    bindVertexBuffer(buffers->vertices.get());
    bindIndexBuffer(buffers->indices.get());
    buffers->vertexArray = m_vertexArray;
    m_vertexArray = 0;
    glBindVertexArray(0);
}

void HeightmapDrawable::updatePatchBuffers(PatchGeometry* geometry) {
    auto* buffers = geometry ? static_cast<PatchBuffers*>(geometry->userData) : nullptr;
    if (!buffers) return;
    glBindVertexArray(0);
    buffers->vertices->setData(geometry->vertices.data(), geometry->vertexCount,
                               PatchGeometry::floatsPerVertex * sizeof(float), false);
    splitTriangles(*geometry, buffers->triangles, buffers->stonyIndices);
    buffers->holdTriangles();
}

void HeightmapDrawable::splitUnderCasters(PatchGeometry& geometry, const Matrix& toShadow) {
    auto* buffers = static_cast<PatchBuffers*>(geometry.userData);
    const size_t vertexCount =
        std::min<size_t>(geometry.vertexCount, geometry.vertices.size() / PatchGeometry::floatsPerVertex);
    m_light.resize(vertexCount);
    for (size_t v = 0; v < vertexCount; ++v) {
        const float* p = &geometry.vertices[v * PatchGeometry::floatsPerVertex];
        m_light[v] = toShadow * vec3(p[0], p[1], p[2]);
    }
    const std::vector<uint16_t>& triangles = buffers->triangles;
    m_under.resize(triangles.size() / 3);
    for (size_t t = 0; t < m_under.size(); ++t) {
        BoundingBox s;
        s.invalidate();
        for (size_t k = 0; k < 3; ++k) s.include(m_light[triangles[3 * t + k]]);
        bool under = false;
        for (const BoundingBox& c : m_near) under = under || meetsCaster(s, c);
        m_under[t] = under;
    }
    m_split.clear();
    size_t ends[PARTS];
    for (int part = 0; part < PARTS; ++part) {
        const size_t from = part < 2 ? 0 : buffers->stonyIndices / 3;
        const size_t to = part < 2 ? buffers->stonyIndices / 3 : m_under.size();
        for (size_t t = from; t < to; ++t)
            if (m_under[t] == (part % 2 == 0))
                m_split.insert(m_split.end(), {triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]});
        ends[part] = m_split.size();
    }
    if (m_split.size() != buffers->ordered.size()) return;
    if (buffers->reordered && std::equal(ends, ends + PARTS, buffers->ends) && m_split == buffers->ordered)
        return;
    std::copy(m_split.begin(), m_split.end(), buffers->ordered.begin());
    std::copy(ends, ends + PARTS, buffers->ends);
    buffers->reordered = true;
    buffers->indices->setData(buffers->ordered.data(), buffers->ordered.size(), false);
}

void HeightmapDrawable::destroyPatchBuffers(PatchGeometry* geometry) {
    auto* buffers = geometry ? static_cast<PatchBuffers*>(geometry->userData) : nullptr;
    if (!buffers) return;
    glDeleteVertexArrays(1, &buffers->vertexArray);
    geometry->userData = nullptr;
    // The holders give the buffers up.
    m_patchBuffers.erase(geometry);
}

void HeightmapDrawable::draw(base::RenderState& state) {
    const base::Camera* current = state.getCamera();
    if (!m_landscape || !current || !m_material) return;
    if (state.getSchemeId() != 0 && !m_material->getSchemeById(state.getSchemeId())) return;

    // The landscape lies at the node's translation; rotation and scale are not undone.
    base::Camera camera = *current;
    const Matrix& m = *m_transform;
    camera.setPosition(camera.getPosition() - vec3(m.m[12], m.m[13], m.m[14]));
    camera.updateFrustum();
    m_landscape->update(camera);
    m_landscape->collectVisible(camera);

    // Each kind of patch with its own scheme, where the pass draws the first one; a kind whose
    // scheme the material lacks (or whose shader does not link) falls back to fewer bits.
    static const std::array<int, KINDS> kindSchemes = [] {
        std::array<int, KINDS> ids{};
        for (unsigned k = 1; k < KINDS; ++k)
            ids[k] = KIND_SCHEMES[k] ? base::getSchemeId(KIND_SCHEMES[k]) : -1;
        return ids;
    }();
    const int schemeId = state.getSchemeId();
    const bool split = schemeId == 0 && !state.getMaterialOverride();
    bool available[KINDS] = {true};
    for (unsigned k = 1; k < KINDS; ++k)
        available[k] = split && kindSchemes[k] >= 0 && m_material->getSchemeById(kindSchemes[k]);
    available[STONELESS] = available[STONELESS] && keepsNormals(m);
    available[STONELESS | UNSHADOWED] =
        available[STONELESS | UNSHADOWED] && available[STONELESS] && available[UNSHADOWED];
    available[STONELESS | UNCAST] = available[STONELESS | UNCAST] && available[STONELESS];

    Matrix toShadow, worldToShadow;
    bool shadowKnown = false;
    if (available[UNSHADOWED] || available[STONELESS | UNSHADOWED] || available[STONELESS | UNCAST]) {
        const float* shadow = shadowMatrixOf(m_material->getSchemeById(schemeId));
        if (!shadow && m_material->getSchemeCount() > 0) shadow = shadowMatrixOf(m_material->getScheme(0));
        if (shadow) {
            std::copy(shadow, shadow + 16, worldToShadow.m);
            toShadow = worldToShadow * m;
            shadowKnown = worldToShadow.isAffine() && m.isAffine();
        }
    }
    // The casters' boxes in the light's space, when this frame's shadow pass drew only
    // drawables that tell theirs (the record starts with the next frame).
    static const int castersScheme = base::getSchemeId(CASTERS_SCHEME);
    const base::RenderState::DrawnBoxes* drawn = nullptr;
    if (split) {
        state.watchDrawn(castersScheme);
        drawn = state.getDrawn(castersScheme);
    }
    Matrix fromDrawn;
    const bool castersKnown = shadowKnown && drawn && drawn->known &&
                              invertMatrix(drawn->space.m, fromDrawn.m) && fromDrawn.isAffine();
    m_casters.clear();
    if (castersKnown) {
        const Matrix toLight = worldToShadow * fromDrawn;
        const vec2 texels = drawn->pixel * CASTER_TEXELS;
        const float margin =
            CASTER_MARGIN + (drawn->pixel.x > 0 && drawn->pixel.y > 0 ? 0 : UNKNOWN_TEXELS_MARGIN);
        for (const BoundingBox& box : drawn->boxes) {
            BoundingBox c = box;
            c.min.x -= texels.x, c.max.x += texels.x;
            c.min.y -= texels.y, c.max.y += texels.y;
            c = transformed(toLight, c);
            c.min.x -= margin, c.max.x += margin;
            c.min.y -= margin, c.max.y += margin;
            m_casters.push_back(c);
        }
    }
    // Each patch in four parts, which follow each other in its buffer: its stony triangles
    // under a caster, its other stony ones, its flat ones under a caster and its other flat
    // ones, each part of a kind; the kinds pack as nibbles, the first part's lowest.
    auto resolve = [&](unsigned kind) {
        if (!available[kind]) kind &= ~UNCAST;
        if (!available[kind]) kind &= ~UNSHADOWED;
        if (!available[kind]) kind &= ~STONELESS;
        return kind;
    };
    // Stony ground no caster stands over takes the unshadowed scheme, which is the same there.
    const unsigned stonyUncast = resolve(UNSHADOWED), flatUncast = resolve(STONELESS | UNCAST);
    unsigned kindsDrawn = 0;
    const std::vector<PatchGeometry*>& visible = m_landscape->getVisibleGeometry();
    m_kinds.resize(visible.size());
    bool unbound = false;
    for (size_t i = 0; i < visible.size(); ++i) {
        PatchGeometry* geometry = visible[i];
        auto* buffers = static_cast<PatchBuffers*>(geometry->userData);
        unsigned kinds[PARTS] = {0, 0, resolve(STONELESS), resolve(STONELESS)};
        if (shadowKnown && geometry->bounds) {
            const BoundingBox inLight = transformed(toShadow, *geometry->bounds);
            if (outsideShadow(inLight)) {
                kinds[0] = kinds[1] = resolve(UNSHADOWED);
                kinds[2] = kinds[3] = resolve(STONELESS | UNSHADOWED);
            } else if (castersKnown) {
                m_near.clear();
                for (const BoundingBox& c : m_casters)
                    if (meetsCaster(inLight, c)) m_near.push_back(c);
                kinds[1] = stonyUncast;
                kinds[3] = flatUncast;
                if (m_near.empty()) {
                    kinds[0] = stonyUncast;
                    kinds[2] = flatUncast;
                } else if (buffers && (kinds[0] != kinds[1] || kinds[2] != kinds[3])) {
                    if (!unbound) glBindVertexArray(0);
                    unbound = true;
                    splitUnderCasters(*geometry, toShadow);
                }
            }
        }
        m_kinds[i] = static_cast<uint16_t>(kinds[0] | kinds[1] << 4 | kinds[2] << 8 | kinds[3] << 12);
        if (!buffers) continue;
        for (int part = 0; part < PARTS; ++part)
            if (buffers->partEnd(part) > buffers->partStart(part)) kindsDrawn |= 1u << kinds[part];
    }

    // Nearest first, so that ground a nearer patch hides fails the depth test before it is shaded.
    const vec3 eye = camera.getPosition();
    m_order.clear();
    for (size_t i = 0; i < visible.size(); ++i) {
        const BoundingBox* b = visible[i]->bounds;
        float d = 0;
        if (b) {
            const vec3 c(std::clamp(eye.x, b->min.x, b->max.x), std::clamp(eye.y, b->min.y, b->max.y),
                         std::clamp(eye.z, b->min.z, b->max.z));
            const vec3 v = c - eye;
            d = v.x * v.x + v.y * v.y + v.z * v.z;
        }
        m_order.push_back({d, static_cast<uint32_t>(i)});
    }
    std::sort(m_order.begin(), m_order.end());

    const size_t indexSize = sizeof(uint16_t);
    for (const unsigned kind : KIND_ORDER) {
        if (!(kindsDrawn & (1u << kind))) continue;
        if (kind) state.setSchemeId(kindSchemes[kind]);
        state.bindMaterial(m_material);
        if (kind) state.setSchemeId(schemeId);
        const base::Shader* shader = base::Shader::getCurrent();
        if (kind && (!shader || !shader->isLinked())) {
            state.bindMaterial(m_material);
            shader = base::Shader::getCurrent();
        }
        if (!shader || !shader->isLinked()) continue;
        for (const auto& [distance, i] : m_order) {
            PatchGeometry* geometry = visible[i];
            auto* buffers = static_cast<PatchBuffers*>(geometry->userData);
            if (!buffers) continue;
            // Each run of the patch's parts of this kind in one draw.
            for (int part = 0; part < PARTS; ++part) {
                if ((m_kinds[i] >> (4 * part) & 15u) != kind) continue;
                const size_t first = buffers->partStart(part);
                while (part + 1 < PARTS && (m_kinds[i] >> (4 * (part + 1)) & 15u) == kind) ++part;
                const size_t end = buffers->partEnd(part);
                if (first >= end) continue;
                glBindVertexArray(buffers->vertexArray);
                buffers->indices->bind();
                glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(end - first),
                               buffers->indices->getIndexType(),
                               reinterpret_cast<const void*>(first * indexSize));
            }
        }
    }
    glBindVertexArray(0);
    checkGLErrors();
}

base::ShaderVars* HeightmapDrawable::createShaderVars() {
    return new base::ShaderVars();
}

void HeightmapDrawable::destroyShaderVars(base::ShaderVars* vars) {
    // What createShaderVars handed out ends here.
    const std::unique_ptr<base::ShaderVars> owned(vars);
}
