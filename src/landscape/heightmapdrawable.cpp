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

struct HeightmapDrawable::PatchBuffers {
    base::Ref<base::HardwareVertexBuffer> vertices;
    base::Ref<base::HardwareBuffer> indices;
    unsigned vertexArray = 0;
};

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

    state.bindMaterial(m_material);
    const base::Shader* shader = base::Shader::getCurrent();
    if (!shader || !shader->isLinked()) return;
    for (PatchGeometry* geometry : m_landscape->getVisibleGeometry()) {
        auto* buffers = static_cast<PatchBuffers*>(geometry->userData);
        if (!buffers) continue;
        glBindVertexArray(buffers->vertexArray);
        buffers->indices->bind();
        glDrawElements(GL_TRIANGLE_STRIP, static_cast<GLsizei>(geometry->indexCount),
                       buffers->indices->getIndexType(), nullptr);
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
