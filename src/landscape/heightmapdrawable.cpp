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

// The parts' kinds pack as nibbles, the first part's lowest; the parts follow each other in
// the patch's buffer.
constexpr int STONY_CAST = 0, STONY_UNCAST = 1, FLAT_CAST = 2, FLAT_UNCAST = 3;
constexpr unsigned KIND_BITS = 4, KIND_MASK = (1u << KIND_BITS) - 1;
// The material's own scheme, for ground with stones that a shadow may reach.
constexpr unsigned PLAIN = 0;
uint16_t packKinds(const unsigned (&kinds)[PARTS]) {
    return static_cast<uint16_t>(kinds[STONY_CAST] | kinds[STONY_UNCAST] << KIND_BITS |
                                 kinds[FLAT_CAST] << 2 * KIND_BITS | kinds[FLAT_UNCAST] << 3 * KIND_BITS);
}
unsigned kindOfPart(uint16_t kinds, int part) {
    return kinds >> (KIND_BITS * part) & KIND_MASK;
}
constexpr unsigned kindBit(unsigned kind) {
    return 1u << kind;
}

// Each kind's scheme id, or -1 for a kind without a scheme of its own (not the plain kind's,
// which is the pass's).
const std::array<int, KINDS>& kindSchemes() {
    static const std::array<int, KINDS> ids = [] {
        std::array<int, KINDS> schemes{};
        for (unsigned kind = PLAIN + 1; kind < KINDS; ++kind)
            schemes[kind] = KIND_SCHEMES[kind] ? base::getSchemeId(KIND_SCHEMES[kind]) : -1;
        return schemes;
    }();
    return ids;
}

// A matrix's floats, column by column; the translation is the fourth column's first three.
constexpr size_t MATRIX_FLOATS = 16, TRANSLATION = 12;

// The camera moved into the landscape's space, which lies at the node's translation: rotation
// and scale are not undone.
base::Camera inLandscapeSpace(const base::Camera& camera, const Matrix& world) {
    base::Camera moved = camera;
    moved.setPosition(moved.getPosition() -
                      vec3(world.m[TRANSLATION], world.m[TRANSLATION + 1], world.m[TRANSLATION + 2]));
    moved.updateFrustum();
    return moved;
}

// A caster's box as the record gives it, widened by the texels it may reach, in the light's
// space widened by the margin.
BoundingBox casterInLight(const BoundingBox& box, const Matrix& toLight, const vec2& texels, float margin) {
    BoundingBox c = box;
    c.min.x -= texels.x, c.max.x += texels.x;
    c.min.y -= texels.y, c.max.y += texels.y;
    c = transformed(toLight, c);
    c.min.x -= margin, c.max.x += margin;
    c.min.y -= margin, c.max.y += margin;
    return c;
}

// From the eye to the nearest point of the box.
float squaredDistance(const vec3& eye, const BoundingBox& b) {
    const vec3 nearest(std::clamp(eye.x, b.min.x, b.max.x), std::clamp(eye.y, b.min.y, b.max.y),
                       std::clamp(eye.z, b.min.z, b.max.z));
    const vec3 v = nearest - eye;
    return v.x * v.x + v.y * v.y + v.z * v.z;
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

// What a draw decides before it walks the patches.
struct HeightmapDrawable::DrawPlan {
    int schemeId = 0;
    // The plain pass without a material override, where the kinds may take schemes of their own.
    bool split = false;
    bool available[KINDS] = {true}; // the kinds the pass can draw with their own schemes
    Matrix toShadow, worldToShadow; // from the landscape's and the world's space into the light's
    bool shadowKnown = false;       // both affine
    bool castersKnown = false;      // and m_casters holds the shadow pass's casters
    // The kind each part takes, fallen back to what is available: inside the light's box with
    // no caster known, outside it, and under no caster.
    unsigned flat = 0, stonyOutside = 0, flatOutside = 0, stonyUncast = 0, flatUncast = 0;

    // A kind whose scheme the material lacks (or whose shader does not link) falls back to
    // fewer bits.
    unsigned resolve(unsigned kind) const {
        if (!available[kind]) kind &= ~UNCAST;
        if (!available[kind]) kind &= ~UNSHADOWED;
        if (!available[kind]) kind &= ~STONELESS;
        return kind;
    }
};

void HeightmapDrawable::draw(base::RenderState& state) {
    const base::Camera* current = state.getCamera();
    if (!m_landscape || !current || !m_material) return;
    if (state.getSchemeId() != 0 && !m_material->getSchemeById(state.getSchemeId())) return;

    const base::Camera camera = inLandscapeSpace(*current, *m_transform);
    m_landscape->update(camera);
    m_landscape->collectVisible(camera);

    DrawPlan plan;
    chooseKinds(state, plan);
    findShadow(plan);
    gatherCasters(state, plan);
    const unsigned kindsDrawn = assignKinds(plan);
    sortNearestFirst(camera.getPosition());
    for (const unsigned kind : KIND_ORDER)
        if ((kindsDrawn & kindBit(kind)) && bindKind(state, kind, plan.schemeId)) drawParts(kind);
    glBindVertexArray(0);
    checkGLErrors();
}

// The kinds whose schemes the material has, the stoneless ones only where the node keeps the
// normals, and the kind each part falls back to.
void HeightmapDrawable::chooseKinds(const base::RenderState& state, DrawPlan& plan) const {
    const std::array<int, KINDS>& schemes = kindSchemes();
    plan.schemeId = state.getSchemeId();
    plan.split = plan.schemeId == 0 && !state.getMaterialOverride();
    bool* available = plan.available;
    for (unsigned kind = PLAIN + 1; kind < KINDS; ++kind)
        available[kind] = plan.split && schemes[kind] >= 0 && m_material->getSchemeById(schemes[kind]);
    available[STONELESS] = available[STONELESS] && keepsNormals(*m_transform);
    available[STONELESS | UNSHADOWED] =
        available[STONELESS | UNSHADOWED] && available[STONELESS] && available[UNSHADOWED];
    available[STONELESS | UNCAST] = available[STONELESS | UNCAST] && available[STONELESS];

    plan.flat = plan.resolve(STONELESS);
    plan.stonyOutside = plan.resolve(UNSHADOWED);
    plan.flatOutside = plan.resolve(STONELESS | UNSHADOWED);
    // Stony ground no caster stands over takes the unshadowed scheme, which is the same there.
    plan.stonyUncast = plan.resolve(UNSHADOWED);
    plan.flatUncast = plan.resolve(STONELESS | UNCAST);
}

// The light's space, from the pass's scheme or else the material's first, when a kind that
// needs it is available.
void HeightmapDrawable::findShadow(DrawPlan& plan) const {
    const bool* available = plan.available;
    if (!available[UNSHADOWED] && !available[STONELESS | UNSHADOWED] && !available[STONELESS | UNCAST])
        return;
    const float* shadow = shadowMatrixOf(m_material->getSchemeById(plan.schemeId));
    if (!shadow && m_material->getSchemeCount() > 0) shadow = shadowMatrixOf(m_material->getScheme(0));
    if (!shadow) return;
    const Matrix& world = *m_transform;
    std::copy(shadow, shadow + MATRIX_FLOATS, plan.worldToShadow.m);
    plan.toShadow = plan.worldToShadow * world;
    plan.shadowKnown = plan.worldToShadow.isAffine() && world.isAffine();
}

// The casters' boxes in the light's space, when this frame's shadow pass drew only drawables
// that tell theirs (the record starts with the next frame).
void HeightmapDrawable::gatherCasters(base::RenderState& state, DrawPlan& plan) {
    static const int castersScheme = base::getSchemeId(CASTERS_SCHEME);
    const base::RenderState::DrawnBoxes* drawn = nullptr;
    if (plan.split) {
        state.watchDrawn(castersScheme);
        drawn = state.getDrawn(castersScheme);
    }
    Matrix fromDrawn;
    plan.castersKnown = plan.shadowKnown && drawn && drawn->known &&
                        invertMatrix(drawn->space.m, fromDrawn.m) && fromDrawn.isAffine();
    m_casters.clear();
    if (!plan.castersKnown) return;
    const Matrix toLight = plan.worldToShadow * fromDrawn;
    const vec2 texels = drawn->pixel * CASTER_TEXELS;
    const float margin =
        CASTER_MARGIN + (drawn->pixel.x > 0 && drawn->pixel.y > 0 ? 0 : UNKNOWN_TEXELS_MARGIN);
    for (const BoundingBox& box : drawn->boxes)
        m_casters.push_back(casterInLight(box, toLight, texels, margin));
}

// Each visible patch's kinds into m_kinds; the bits of the kinds that have triangles to draw.
unsigned HeightmapDrawable::assignKinds(const DrawPlan& plan) {
    const std::vector<PatchGeometry*>& visible = m_landscape->getVisibleGeometry();
    m_kinds.resize(visible.size());
    unsigned kindsDrawn = 0;
    bool unbound = false;
    for (size_t i = 0; i < visible.size(); ++i) {
        m_kinds[i] = patchKinds(*visible[i], plan, unbound);
        const auto* buffers = static_cast<const PatchBuffers*>(visible[i]->userData);
        if (!buffers) continue;
        for (int part = 0; part < PARTS; ++part)
            if (buffers->partEnd(part) > buffers->partStart(part))
                kindsDrawn |= kindBit(kindOfPart(m_kinds[i], part));
    }
    return kindsDrawn;
}

// The kinds of the patch's parts, packed; a patch partly under a caster has its buffer split
// first (unbinding the vertex array once a draw, so that the upload leaves its indices).
uint16_t HeightmapDrawable::patchKinds(PatchGeometry& geometry, const DrawPlan& plan, bool& unbound) {
    unsigned kinds[PARTS] = {PLAIN, PLAIN, plan.flat, plan.flat};
    if (!plan.shadowKnown || !geometry.bounds) return packKinds(kinds);
    const BoundingBox inLight = transformed(plan.toShadow, *geometry.bounds);
    if (outsideShadow(inLight)) {
        kinds[STONY_CAST] = kinds[STONY_UNCAST] = plan.stonyOutside;
        kinds[FLAT_CAST] = kinds[FLAT_UNCAST] = plan.flatOutside;
    } else if (plan.castersKnown) {
        m_near.clear();
        for (const BoundingBox& caster : m_casters)
            if (meetsCaster(inLight, caster)) m_near.push_back(caster);
        kinds[STONY_UNCAST] = plan.stonyUncast;
        kinds[FLAT_UNCAST] = plan.flatUncast;
        if (m_near.empty()) {
            kinds[STONY_CAST] = plan.stonyUncast;
            kinds[FLAT_CAST] = plan.flatUncast;
        } else if (geometry.userData &&
                   (kinds[STONY_CAST] != kinds[STONY_UNCAST] || kinds[FLAT_CAST] != kinds[FLAT_UNCAST])) {
            if (!unbound) glBindVertexArray(0);
            unbound = true;
            splitUnderCasters(geometry, plan.toShadow);
        }
    }
    return packKinds(kinds);
}

// Nearest first, so that ground a nearer patch hides fails the depth test before it is shaded.
void HeightmapDrawable::sortNearestFirst(const vec3& eye) {
    const std::vector<PatchGeometry*>& visible = m_landscape->getVisibleGeometry();
    m_order.clear();
    for (size_t i = 0; i < visible.size(); ++i) {
        const BoundingBox* bounds = visible[i]->bounds;
        m_order.push_back({bounds ? squaredDistance(eye, *bounds) : 0.0f, static_cast<uint32_t>(i)});
    }
    std::sort(m_order.begin(), m_order.end());
}

// Binds the material in the kind's scheme, or in the pass's own where that shader does not
// link; false when neither links.
bool HeightmapDrawable::bindKind(base::RenderState& state, unsigned kind, int schemeId) {
    if (kind != PLAIN) state.setSchemeId(kindSchemes()[kind]);
    state.bindMaterial(m_material);
    if (kind != PLAIN) state.setSchemeId(schemeId);
    const base::Shader* shader = base::Shader::getCurrent();
    if (kind != PLAIN && (!shader || !shader->isLinked())) {
        state.bindMaterial(m_material);
        shader = base::Shader::getCurrent();
    }
    return shader && shader->isLinked();
}

// Each run of a visible patch's parts of the kind in one draw, in m_order.
void HeightmapDrawable::drawParts(unsigned kind) {
    const std::vector<PatchGeometry*>& visible = m_landscape->getVisibleGeometry();
    for (const std::pair<float, uint32_t>& entry : m_order) {
        const uint32_t i = entry.second;
        const auto* buffers = static_cast<const PatchBuffers*>(visible[i]->userData);
        if (!buffers) continue;
        for (int part = 0; part < PARTS; ++part) {
            if (kindOfPart(m_kinds[i], part) != kind) continue;
            const size_t first = buffers->partStart(part);
            while (part + 1 < PARTS && kindOfPart(m_kinds[i], part + 1) == kind) ++part;
            const size_t end = buffers->partEnd(part);
            if (first >= end) continue;
            glBindVertexArray(buffers->vertexArray);
            buffers->indices->bind();
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(end - first), buffers->indices->getIndexType(),
                           reinterpret_cast<const void*>(first * sizeof(uint16_t)));
        }
    }
}

base::ShaderVars* HeightmapDrawable::createShaderVars() {
    return new base::ShaderVars();
}

void HeightmapDrawable::destroyShaderVars(base::ShaderVars* vars) {
    // What createShaderVars handed out ends here.
    const std::unique_ptr<base::ShaderVars> owned(vars);
}
