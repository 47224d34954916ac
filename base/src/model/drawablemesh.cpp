#include <base/autovariables.h>
#include <base/drawablemesh.h>
#include <base/hardwarebuffer.h>
#include <base/mesh.h>
#include <base/model.h>
#include <base/opengl.h>
#include <base/renderstate.h>
#include <base/shader.h>
#include <base/skeleton.h>

#include <algorithm>
#include <vector>

namespace base {

namespace {

// Identity skin matrices for skinned meshes drawn without a skeleton: at least count of
// them. Arrays handed out earlier stay valid, since an automatic variable source may still
// point at one.
const Matrix* identitySkin(int count) {
    static std::vector<std::unique_ptr<Matrix[]>> arrays;
    static int size = 0;
    if (count > size) {
        size = count > 2 * size ? count : 2 * size;
        arrays.push_back(std::make_unique<Matrix[]>(size));
    }
    return arrays.back().get();
}

void dropRef(HardwareVertexBuffer*& buffer) {
    if (buffer && buffer->release() <= 0) delete buffer;
    buffer = nullptr;
}

GLenum primitiveMode(int primitive) {
    switch (primitive) {
    case Mesh::QUADS: return GL_QUADS;
    case Mesh::LINES: return GL_LINES;
    case Mesh::POINTS: return GL_POINTS;
    case Mesh::TRIANGLE_STRIP: return GL_TRIANGLE_STRIP;
    case Mesh::LINE_STRIP: return GL_LINE_STRIP;
    default: return GL_TRIANGLES;
    }
}

} // namespace

DrawableMesh::DrawableMesh(Mesh* mesh, Material* material, int queue) : m_mesh(mesh) {
    m_material = material;
    m_queue = queue;
    if (mesh) bindMesh();
}

DrawableMesh::~DrawableMesh() {
    dropRef(m_instanceBuffer);
}

void DrawableMesh::bindMesh() {
    deleteVertexArray();
    bindVertexBuffer(m_mesh->getVertexBuffer());
    bindVertexBuffer(m_mesh->getSkinBuffer());
    bindIndexBuffer(m_mesh->getIndexBuffer());
    bindVertexBuffer(m_instanceBuffer);
}

void DrawableMesh::setSkeleton(Skeleton* skeleton) {
    m_boneMap.reset();
    if (skeleton && m_mesh && m_mesh->getSkinGroupCount() > 0) {
        m_skeleton = skeleton;
        m_boneMap.reset(Model::mapSkinToBones(skeleton, m_mesh));
    } else {
        m_skeleton = nullptr;
    }
}

void DrawableMesh::setInstanceBuffer(HardwareVertexBuffer* buffer) {
    if (buffer == m_instanceBuffer) return;
    dropRef(m_instanceBuffer);
    m_instanceBuffer = buffer;
    if (!buffer) return;
    buffer->addRef();
    bindVertexBuffer(buffer);
}

void DrawableMesh::draw(RenderState& state) {
    if (!m_vertexArray || !m_mesh) return;
    checkGLErrors();

    AutoVariableSource* autos = state.getAutoVariables();
    const int groups = m_mesh->getSkinGroupCount();
    if (autos) {
        const Matrix* skin = m_skeleton ? m_skeleton->getSkinMatrices() : nullptr;
        if (skin && m_boneMap)
            autos->setSkinMatrices(groups, skin, m_boneMap.get());
        else if (groups > 0)
            autos->setSkinMatrices(groups, identitySkin(groups), nullptr);
        else
            autos->setSkinMatrices(0, nullptr, nullptr);
    }

    state.bindMaterial(m_material);
    checkGLErrors();
    const Shader* shader = Shader::getCurrent();
    if (!shader || !shader->isLinked()) return;

    bindVertexArray();
    checkGLErrors();
    const GLenum mode = primitiveMode(m_mesh->getPrimitive());
    HardwareBuffer* indices = m_mesh->getIndexBuffer();
    if (m_instanceCount <= 1) {
        if (indices) {
            indices->bind();
            const GLenum type = indices->getIndexType();
            const int total = m_mesh->getIndexCount();
            const int first = std::clamp(m_firstIndex, 0, total);
            const int count = m_indexCount < 0 ? total - first : std::min(m_indexCount, total - first);
            const size_t size = type == GL_UNSIGNED_INT ? 4 : type == GL_UNSIGNED_SHORT ? 2 : 1;
            glDrawElements(mode, count, type,
                           reinterpret_cast<const void*>(static_cast<size_t>(first) * size));
        } else {
            glDrawArrays(mode, 0, m_mesh->getVertexCount());
        }
    } else if (indices) {
        indices->bind();
        glDrawElementsInstanced(mode, m_mesh->getIndexCount(), indices->getIndexType(), nullptr,
                                m_instanceCount);
    } else {
        glDrawArraysInstanced(mode, 0, m_mesh->getVertexCount(), m_instanceCount);
    }
    checkGLErrors();
}

void DrawableMesh::updateBounds() {
    m_bounds.invalidate();
    if (!m_mesh) return;
    const BoundingBox& box = m_mesh->getBounds();
    for (int k = 0; k < 8; ++k) {
        const vec3 corner(k & 1 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y,
                          k & 4 ? box.max.z : box.min.z);
        m_bounds.include(*m_transform * corner);
    }
}

} // namespace base
