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
    unsigned vertexArray = 0;
    bool flat = false;
};

namespace {

// A material's "flat" scheme, when it has one, draws the patches whose every normal rises at
// least this far: its shader leaves out what only steeper ground shows (the stones of
// terrain.glsl blend in below 0.85), and a normal between such normals rises as far.
constexpr float FLAT_NORMAL_Y = 0.851f;

bool isFlat(const PatchGeometry& geometry) {
    if (geometry.vertexCount == 0) return false;
    const size_t count =
        std::min<size_t>(geometry.vertexCount, geometry.vertices.size() / PatchGeometry::floatsPerVertex);
    for (size_t i = 0; i < count; ++i)
        if (!(geometry.vertices[i * PatchGeometry::floatsPerVertex + 4] >= FLAT_NORMAL_Y)) return false;
    return count > 0;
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
    buffers->flat = isFlat(*geometry);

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
    indices->setData(geometry->indices.data(), geometry->indexCount, false);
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
    buffers->indices->setData(geometry->indices.data(), geometry->indexCount, false);
    buffers->flat = isFlat(*geometry);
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
    unsigned kindsDrawn = 0;
    const std::vector<PatchGeometry*>& visible = m_landscape->getVisibleGeometry();
    m_kinds.resize(visible.size());
    for (size_t i = 0; i < visible.size(); ++i) {
        const PatchGeometry* geometry = visible[i];
        const auto* buffers = static_cast<const PatchBuffers*>(geometry->userData);
        unsigned kind = buffers && buffers->flat ? STONELESS : 0;
        if (shadowKnown && geometry->bounds && outsideShadow(toShadow, *geometry->bounds)) kind |= UNSHADOWED;
        if (!available[kind]) kind &= ~UNSHADOWED;
        if (!available[kind]) kind &= ~STONELESS;
        m_kinds[i] = static_cast<uint8_t>(kind);
        kindsDrawn |= 1u << kind;
    }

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
        for (size_t i = 0; i < visible.size(); ++i) {
            PatchGeometry* geometry = visible[i];
            auto* buffers = static_cast<PatchBuffers*>(geometry->userData);
            if (!buffers || m_kinds[i] != kind) continue;
            glBindVertexArray(buffers->vertexArray);
            buffers->indices->bind();
            glDrawElements(GL_TRIANGLE_STRIP, static_cast<GLsizei>(geometry->indexCount),
                           buffers->indices->getIndexType(), nullptr);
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
