#pragma once

// Something that draws itself with a material under a render state: its world box, the
// matrix it is drawn with (its own, or an external one such as a scene node's world
// matrix), its material, render queue, custom data for the "custom" automatic variable and
// a GL vertex array made on first use.

#include <base/bounds.h>
#include <base/matrix.h>

#include <memory>

namespace base {

class HardwareBuffer;
class HardwareVertexBuffer;
class Material;
class RenderState;

class Drawable {
public:
    Drawable();
    Drawable(const Drawable&) = delete;
    Drawable& operator=(const Drawable&) = delete;
    virtual ~Drawable();

    virtual void draw(RenderState& state) = 0;
    virtual void setMaterial(Material* material) { m_material = material; }
    // Recomputes the world box; nothing here.
    virtual void updateBounds() {}
    // A box holding every vertex that a draw with the current matrices places, in the space
    // that the affine matrix takes world points to, when the drawable can tell (false here):
    // a pass that draws it covers nothing outside the box.
    virtual bool getDrawnBox(const Matrix& space, BoundingBox& box) const {
        (void)space;
        (void)box;
        return false;
    }

    // Non-null: draw with that matrix (not owned). Null: an own identity matrix again, unless
    // the matrix is the own one already.
    void setTransform(Matrix* matrix);
    Matrix* getTransformMatrix() const { return m_transform; }
    bool hasExternalTransform() const { return !m_ownTransform; }

    // Both corners at the origin until updateBounds.
    BoundingBox& getBounds() { return m_bounds; }
    const BoundingBox& getBounds() const { return m_bounds; }

    // Set by an owner that keeps the world box up to date: a render queue may then skip the
    // drawable when the box lies outside the camera's view.
    void setBoundsKept(bool kept) { m_boundsKept = kept; }
    bool areBoundsKept() const { return m_boundsKept; }

    void setVisible(bool visible) { m_visible = visible; }
    bool isVisible() const { return m_visible; }
    Material* getMaterial() const { return m_material; }
    // Collection uses the low 8 bits.
    void setQueue(int queue) { m_queue = queue; }
    int getQueue() const { return m_queue; }
    void setCustomData(void* data) { m_customData = data; }
    void* getCustomData() const { return m_customData; }

    // Creates the vertex array on first use and binds it.
    void bindVertexArray();
    // Records the buffer's attributes in the vertex array (creating the GL buffer when
    // needed); custom attributes are looked up in the material's first scheme's shader.
    void bindVertexBuffer(HardwareVertexBuffer* buffer);
    // Records the buffer as the vertex array's index buffer.
    void bindIndexBuffer(HardwareBuffer* buffer);
    unsigned getVertexArray() const { return m_vertexArray; }

    // Vertex array location of an attribute semantic; 0 for custom and unknown ones.
    static int getAttributeLocation(int semantic);

protected:
    void deleteVertexArray();

    bool m_visible = true;
    bool m_boundsKept = false;
    BoundingBox m_bounds;
    std::unique_ptr<Matrix> m_ownTransform; // null while the transform is external
    Matrix* m_transform;
    Material* m_material = nullptr;
    void* m_customData = nullptr;
    int m_queue = 0;
    unsigned m_vertexArray = 0;
};

} // namespace base
