/*
 * Feeds vertex and index buffers to OpenGL through a vertex array object that is generated on the
 * first bind. Binding a vertex buffer walks its format and turns the usable attributes into
 * enabled shader inputs; for custom semantics the location comes from the material's shader, so
 * the material has to be set first. An index buffer is recorded in the same vertex array. The
 * matrix is either owned here or borrowed from the caller.
 */
#include <base/drawable.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/opengl.h>
#include <base/print.h>
#include <base/shader.h>

#include <cstdint>
#include <cstdio>

namespace base {

Drawable::Drawable() : m_ownTransform(std::make_unique<Matrix>()), m_transform(m_ownTransform.get()) {}

Drawable::~Drawable() {
    deleteVertexArray();
}

void Drawable::deleteVertexArray() {
    if (!m_vertexArray) return;
    glDeleteVertexArrays(1, &m_vertexArray);
    m_vertexArray = 0;
}

// A caller's matrix is kept as a bare pointer and must outlive its use here. Null returns to an
// own matrix, and changes nothing if there is one already.
void Drawable::setTransform(Matrix* matrix) {
    if (matrix) {
        // Going on would reset the own matrix and so delete the very object being passed in.
        if (matrix == m_ownTransform.get()) return;
        m_ownTransform.reset();
        m_transform = matrix;
    } else if (!m_ownTransform) {
        m_ownTransform = std::make_unique<Matrix>();
        m_transform = m_ownTransform.get();
    }
}

int Drawable::getAttributeLocation(int semantic) {
    switch (semantic) {
    case VertexAttribute::POSITION: return 0;
    case VertexAttribute::NORMAL: return 1;
    case VertexAttribute::TEXCOORD: return 3;
    case VertexAttribute::COLOUR: return 4;
    case VertexAttribute::TANGENT: return 2;
    case VertexAttribute::INDICES: return 5;
    case VertexAttribute::WEIGHTS: return 6;
    default: return 0;
    }
}

void Drawable::bindVertexArray() {
    if (!m_vertexArray) glGenVertexArrays(1, &m_vertexArray);
    glBindVertexArray(m_vertexArray);
}

void Drawable::bindVertexBuffer(HardwareVertexBuffer* buffer) {
    if (!buffer) return;
    bindVertexArray();
    // After an upload create() leaves the target unbound, so bind() has to follow it:
    // glVertexAttribPointer captures the buffer bound at the time of the call.
    buffer->create();
    const VertexFormat& format = buffer->getFormat();
    const int stride = static_cast<int>(format.getStride());
    // Offsets from 0 for a buffer on the GPU, from the CPU data for a client-side one.
    const uintptr_t base = reinterpret_cast<uintptr_t>(buffer->bind());
    bool printed = false;
    for (int i = 0; i < format.getAttributeCount(); ++i) {
        const VertexAttribute& a = format.getAttribute(i);
        int location = getAttributeLocation(a.semantic);
        if (a.semantic == VertexAttribute::CUSTOM) {
            if (!m_material) {
                base::print("Error: Custom shader attributes can't be bound before material is set.\n");
                printed = true;
                continue;
            }
            const MaterialScheme* scheme = m_material->getScheme(0);
            const Shader* shader = scheme ? scheme->getShader() : nullptr;
            location = shader && a.name ? shader->getAttributeLocation(a.name) : 0;
            // 0 stands for a missing shader or name and is also the fixed slot of the position, so
            // custom attributes are accepted from 1 up.
            if (location < 1) {
                base::print("Error: Custom shader attribute '%s' not found.\n", a.name ? a.name : "");
                printed = true;
                continue;
            }
        }
        const int components = VertexFormat::getFormatComponents(a.format);
        const GLenum type = VertexFormat::getFormatGLType(a.format);
        if (components == 0) continue; // no such format
        const void* pointer = reinterpret_cast<const void*>(base + static_cast<uintptr_t>(a.offset));
        glEnableVertexAttribArray(location);
        if (a.semantic == VertexAttribute::INDICES) {
            glVertexAttribIPointer(location, components, type, stride, pointer);
        } else {
            const bool normalised =
                a.format == VertexAttribute::UBYTE4_NORM || a.format == VertexAttribute::UBYTE3_NORM;
            glVertexAttribPointer(location, components, type, normalised ? GL_TRUE : GL_FALSE, stride,
                                  pointer);
        }
        if (a.divisor) glVertexAttribDivisor(location, a.divisor);
        checkGLErrors();
    }
    if (printed) base::flushOutput();
}

void Drawable::bindIndexBuffer(HardwareBuffer* buffer) {
    if (!buffer) return;
    // The index buffer binding is part of the vertex array's state, so the vertex array must be
    // bound before the buffer.
    bindVertexArray();
    buffer->create();
    buffer->bind();
}

} // namespace base
