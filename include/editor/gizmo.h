#pragma once

// The transform handle drawn on the selected scene node: arrows to move it along an axis,
// rings to rotate it and box-ended axes for scale. It keeps its own copy of the node's local
// transform; the caller copies values in while idle and out while a drag moves the mouse.

#include <base/drawable.h>
#include <base/matrix.h>
#include <base/vec.h>

#include <memory>

namespace base {
class Camera;
class Material;
class RenderState;
class Shader;
class ShaderPart;
} // namespace base

namespace editor {

// A ray from the camera through the mouse, y from the bottom of the window.
struct MouseRay {
    MouseRay(const base::Camera* camera, int x, int y, int width, int height);
    // Window x, y in pixels and the window depth as z.
    vec3 project(const vec3& world) const;

    vec3 origin;
    vec3 direction;
    vec2 mouse;
    const base::Camera* camera;
    Point viewport;
};

// The line strips and the material that gizmos draw with, made by the first draw (in the GL
// context, which must still be there when they go). An editor that makes one gizmo after
// another keeps one of these for all of them.
class GizmoMeshes {
public:
    enum Mesh { ARROW, BOX, RING, COUNT };

    GizmoMeshes();
    ~GizmoMeshes();
    GizmoMeshes(const GizmoMeshes&) = delete;
    GizmoMeshes& operator=(const GizmoMeshes&) = delete;

    // Makes them, once.
    void make();
    unsigned getArray(int mesh) const { return m_arrays[mesh]; }
    int getCount(int mesh) const { return m_counts[mesh]; }
    base::Material* getMaterial() const { return m_material.get(); }

private:
    unsigned m_arrays[COUNT] = {};
    unsigned m_buffers[COUNT] = {};
    int m_counts[COUNT] = {};
    // In the order they are made; the material, which points at the shader, goes first.
    std::unique_ptr<base::ShaderPart> m_parts[2];
    std::unique_ptr<base::Shader> m_shader;
    std::unique_ptr<base::Material> m_material;
};

class Gizmo : public base::Drawable {
public:
    enum Mode { MOVE = 0, ROTATE = 1, SCALE = 2 };

    // meshes: shared with other gizmos and outliving this one; without them the gizmo makes
    // its own on its first draw.
    explicit Gizmo(GizmoMeshes* meshes = nullptr);
    ~Gizmo() override;

    void setPosition(const vec3& p) { m_position = p; }
    void setOrientation(const Quaternion& q) { m_orientation = q; }
    void setScale(const vec3& s) { m_scale = s; }
    const vec3& getPosition() const { return m_position; }
    const Quaternion& getOrientation() const { return m_orientation; }
    const vec3& getScale() const { return m_scale; }
    void setParentTransform(const Matrix& m) { m_parentTransform = m; }
    void setParentTransform(const Matrix& m, const Quaternion& extra) {
        m_parentTransform = m;
        m_parentRotation = extra;
    }

    void setMode(int mode) { m_mode = mode; }
    int getMode() const { return m_mode; }
    // Global space: the identity.
    void setFrame(const Quaternion& frame);
    // Parent space: the rotation of the parent's world matrix.
    void setFrameFromMatrix(const Matrix& m);
    // The node's own rotation, which the rings follow.
    void setFrameLocal();
    const Quaternion& getFrame() const { return m_frame; }

    bool isDragging() const { return m_dragging; }
    bool isLocalFrame() const { return m_localFrame; }
    int getActiveHandle() const { return m_activeHandle; }
    float getGrabParameter() const { return m_grabParameter; }
    float getSize() const { return m_size; }
    // Handle length per unit of view depth.
    void setSizeFactor(float f) { m_sizeFactor = f; }
    // m_size for a camera, as draw sets it.
    void updateSize(const base::Camera& camera);
    vec3 getCentre() const { return m_parentTransform * m_position; }

    // Left button down; true when a handle was hit.
    bool pick(const MouseRay& ray);
    // Mouse moved; true when something changed.
    bool drag(const MouseRay& ray);
    void release() { m_dragging = false; }
    bool hitTest(const MouseRay& ray, float& depth) const;

    // The handle under the ray within threshold squared pixels, with the hit's parameter and
    // depth; 0 for none.
    int findHandle(const MouseRay& ray, float threshold, float& parameter, float& depth) const;

    void draw(base::RenderState& state) override;

    // Hit tests, exposed for their edge cases. Segment: a and b are window points (z depth).
    static bool segmentHit(const vec2& mouse, const vec3& a, const vec3& b, float threshold, float& parameter,
                           float& depth);
    static bool ringHit(const MouseRay& ray, const vec3& centre, const Quaternion& q, float radius,
                        float threshold, float& angle, float& depth);

private:
    Quaternion worldRotation() const;
    Quaternion parentRotation() const;
    // F and R of the rings from a node orientation.
    void ringFrame(const Quaternion& orientation, Quaternion& frame, Quaternion& relative) const;
    static void ringOrientations(const Quaternion& relative, Quaternion out[3]);
    static Quaternion cameraOrientation(const base::Camera& camera);

    Quaternion m_orientation;
    vec3 m_position;
    vec3 m_scale{1, 1, 1};
    Matrix m_parentTransform;
    Quaternion m_parentRotation;
    Quaternion m_frame;
    bool m_localFrame = false;
    int m_mode = MOVE;
    int m_activeHandle = 0;
    float m_grabParameter = 0;
    bool m_dragging = false;
    float m_sizeFactor = 0.2f;
    float m_size = 1;
    Quaternion m_startOrientation;
    GizmoMeshes* m_meshes; // m_ownMeshes or the caller's
    std::unique_ptr<GizmoMeshes> m_ownMeshes;
};

} // namespace editor
