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
#include <array>
#include <cmath>
#include <cstring>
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
    if (!m_mesh) {
        m_bounds.invalidate();
        return;
    }
    m_bounds = transformed(*m_transform, m_mesh->getBounds());
}

bool DrawableMesh::getDrawnBox(const Matrix& space, BoundingBox& box) const {
    box.invalidate();
    if (!m_mesh || !m_vertexArray) return true;
    if (m_instanceCount > 1) return false;
    const int groups = m_mesh->getSkinGroupCount();
    const int vertices = m_mesh->getVertexCount();
    const Matrix placed = space * *m_transform;
    if (!space.isAffine() || !placed.isAffine()) return false;
    if (vertices <= 0) return true;
    // From the vertices themselves (the mesh's own box is only what its last update found),
    // which lie a stride apart from the first to the last.
    const HardwareVertexBuffer* buffer = m_mesh->getVertexBuffer();
    const size_t step = buffer->getVertexSize() ? buffer->getVertexSize() : buffer->getFormat().getStride();
    const auto* first = reinterpret_cast<const unsigned char*>(m_mesh->getPosition(0));
    if (!first || !m_mesh->getPosition(vertices - 1)) return false;
    auto positionOf = [&](int v) {
        float p[3];
        std::memcpy(p, first + static_cast<size_t>(v) * step, sizeof p);
        return vec3(p[0], p[1], p[2]);
    };
    if (groups <= 0) {
        for (int v = 0; v < vertices; ++v) box.include(placed * positionOf(v));
        return true;
    }

    // The shaders blend the first three or four of the 64 skin matrices that draw() hands them
    // by the vertex's four weights (SKIN in lit.glsl), each weight whatever its size, and the
    // position's w becomes the weights' sum: each such blend over its sum is included. With
    // fewer weights a vertex takes the attribute's defaults, which are not followed here.
    constexpr int WEIGHTS = 4, SKIN_MATRICES = 64;
    const int n = m_mesh->getWeightsPerVertex();
    const HardwareVertexBuffer* skin = m_mesh->getSkinBuffer();
    if (n != WEIGHTS || groups > SKIN_MATRICES || !skin || !skin->getData()) return false;
    const VertexFormat& format = skin->getFormat();
    const VertexAttribute& weights = format.findAttribute(VertexAttribute::WEIGHTS);
    const VertexAttribute& indices = format.findAttribute(VertexAttribute::INDICES);
    // As a model file's skin is laid out: four float weights, four 16-bit groups.
    if (weights.format != VertexAttribute::FLOAT4 || indices.format != VertexAttribute::SHORT4) return false;
    const size_t stride = skin->getSize() / std::max<size_t>(skin->getCount(), 1);
    const size_t weightOffset = weights.offset, indexOffset = indices.offset;
    if (!stride || weightOffset + 4 * static_cast<size_t>(n) > stride ||
        indexOffset + 2 * static_cast<size_t>(n) > stride)
        return false;
    std::array<Matrix, SKIN_MATRICES> palette;
    const Matrix* matrices = m_skeleton ? m_skeleton->getSkinMatrices() : nullptr;
    if (matrices && m_boneMap) {
        for (int k = 0; k < groups; ++k) {
            const int bone = m_boneMap[k];
            if (bone < 0 || static_cast<unsigned>(bone) >= m_skeleton->getBoneCount()) return false;
            palette[static_cast<size_t>(k)] = placed * matrices[bone];
            if (!palette[static_cast<size_t>(k)].isAffine()) return false;
        }
    } else {
        std::fill(palette.begin(), palette.end(), placed);
    }
    if (static_cast<size_t>(vertices) > skin->getCount()) return false;
    const auto* data = static_cast<const unsigned char*>(skin->getData());
    for (int v = 0; v < vertices; ++v) {
        const vec3 position = positionOf(v);
        const unsigned char* vertex = data + static_cast<size_t>(v) * stride;
        float w[WEIGHTS];
        uint16_t k[WEIGHTS];
        std::memcpy(w, vertex + weightOffset, sizeof w);
        std::memcpy(k, vertex + indexOffset, sizeof k);
        vec3 blend;
        float sum = 0;
        for (int j = 0; j < WEIGHTS; ++j) {
            if (k[j] >= groups) return false;
            // A zero weight adds nothing, and its blend is the one before.
            if (w[j] != 0) {
                blend += (palette[k[j]] * position) * w[j];
                sum += w[j];
            } else if (j == WEIGHTS - 1) {
                continue;
            }
            if (j < 2) continue;
            // Near a zero sum the point runs off to infinity.
            if (!(std::abs(sum) > 1e-6f)) return false;
            box.include(blend * (1 / sum));
        }
    }
    return true;
}

} // namespace base
