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

struct HeightmapDrawable::PatchBuffers {
    base::Ref<base::HardwareVertexBuffer> vertices;
    base::Ref<base::HardwareBuffer> indices;
    // The strip's triangles as a list: those that may show stones first, then those whose
    // every normal rises to FLAT_NORMAL_Y. The buffer is made from it.
    std::vector<uint16_t> triangles;
    size_t stonyIndices = 0;
    unsigned vertexArray = 0;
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
// one: ground without stones, and ground that no shadow can reach.
constexpr unsigned STONELESS = 1, UNSHADOWED = 2, KINDS = 4;
const char* const KIND_SCHEMES[KINDS] = {nullptr, "flat", "unshadowed", "flat unshadowed"};

// The light's depth is read (as terrain.glsl does) only where the shadow matrix takes a point
// into its box: x and y in (0, 1), z below 1. A patch wholly outside, by more than the
// rounding of the interpolated coordinates, takes none of it. A matrix that is not affine
// divides by w, and every patch may be reached.
constexpr float SHADOW_MARGIN = 1e-3f;

bool isAffine(const Matrix& m) {
    return m.m[3] == 0 && m.m[7] == 0 && m.m[11] == 0 && m.m[15] == 1;
}

bool outsideShadow(const Matrix& toShadow, const BoundingBox& box) {
    BoundingBox s;
    s.invalidate();
    for (int k = 0; k < 8; ++k)
        s.include(toShadow * vec3(k & 1 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y,
                                  k & 4 ? box.max.z : box.min.z));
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
    indices->setData(buffers->triangles.data(), buffers->triangles.size(), false);
    indices->create();
    buffers->indices.reset(indices);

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
    buffers->indices->setData(buffers->triangles.data(), buffers->triangles.size(), false);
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
        for (unsigned k = 1; k < KINDS; ++k) ids[k] = base::getSchemeId(KIND_SCHEMES[k]);
        return ids;
    }();
    const int schemeId = state.getSchemeId();
    const bool split = schemeId == 0 && !state.getMaterialOverride();
    bool available[KINDS] = {true};
    for (unsigned k = 1; k < KINDS; ++k) available[k] = split && m_material->getSchemeById(kindSchemes[k]);
    available[STONELESS] = available[STONELESS] && keepsNormals(m);
    available[STONELESS | UNSHADOWED] =
        available[STONELESS | UNSHADOWED] && available[STONELESS] && available[UNSHADOWED];

    Matrix toShadow;
    bool shadowKnown = false;
    if (available[UNSHADOWED] || available[STONELESS | UNSHADOWED]) {
        const float* shadow = shadowMatrixOf(m_material->getSchemeById(schemeId));
        if (!shadow && m_material->getSchemeCount() > 0) shadow = shadowMatrixOf(m_material->getScheme(0));
        if (shadow) {
            Matrix s;
            std::copy(shadow, shadow + 16, s.m);
            toShadow = s * m;
            shadowKnown = isAffine(s) && isAffine(m);
        }
    }
    // Each patch in two parts, its stony triangles and its flat ones, each of a kind; a kind
    // packs as a nibble, the stony part's low.
    auto resolve = [&](unsigned kind) {
        if (!available[kind]) kind &= ~UNSHADOWED;
        if (!available[kind]) kind &= ~STONELESS;
        return kind;
    };
    unsigned kindsDrawn = 0;
    const std::vector<PatchGeometry*>& visible = m_landscape->getVisibleGeometry();
    m_kinds.resize(visible.size());
    for (size_t i = 0; i < visible.size(); ++i) {
        const PatchGeometry* geometry = visible[i];
        const auto* buffers = static_cast<const PatchBuffers*>(geometry->userData);
        unsigned kind = 0;
        if (shadowKnown && geometry->bounds && outsideShadow(toShadow, *geometry->bounds)) kind |= UNSHADOWED;
        const unsigned stony = resolve(kind), flat = resolve(kind | STONELESS);
        m_kinds[i] = static_cast<uint8_t>(stony | flat << 4);
        if (!buffers) continue;
        if (buffers->stonyIndices > 0) kindsDrawn |= 1u << stony;
        if (buffers->triangles.size() > buffers->stonyIndices) kindsDrawn |= 1u << flat;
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
    for (unsigned kind = 0; kind < KINDS; ++kind) {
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
            // The part of the patch's list drawn in this kind: the stony triangles, the flat
            // ones, or both, which follow each other.
            const bool stony = (m_kinds[i] & 15u) == kind, flat = (m_kinds[i] >> 4) == kind;
            const size_t first = stony ? 0 : buffers->stonyIndices;
            const size_t end = flat ? buffers->triangles.size() : buffers->stonyIndices;
            if (!(stony || flat) || first >= end) continue;
            glBindVertexArray(buffers->vertexArray);
            buffers->indices->bind();
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(end - first), buffers->indices->getIndexType(),
                           reinterpret_cast<const void*>(first * indexSize));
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
