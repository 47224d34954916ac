/*
 * Draws and operates an on-screen manipulator with straight axis handles or rotation rings, and
 * turns mouse movement into changes of position or orientation. A MouseRay carries the cursor and
 * its world-space ray, which findHandle() tests against the handles for hitTest(), pick() and
 * drag(). pick() must precede a real drag, because it stores the handle, the grab parameter and
 * the starting orientation that drag() works from; without it, drag() just updates the hovered
 * handle. draw() refreshes m_size from the camera and the hit tests read that same size, so
 * picking matches what was last drawn. GizmoMeshes holds the vertex data and the material.
 */
#include <editor/gizmo.h>

#include <base/autovariables.h>
#include <base/camera.h>
#include <base/material.h>
#include <base/opengl.h>
#include <base/print.h>
#include <base/renderstate.h>
#include <base/shader.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace editor {

namespace {

constexpr float PI = 3.14159265f;
// A threshold of this size or more turns the distance checks in segmentHit() and ringHit() off, so
// a drag can go on while the mouse is far from its handle.
constexpr float UNBOUNDED = 1e8f;

// Axes count from 1 to match the handle numbers, where 0 means no handle. Any k outside 1 to 3
// gives a zero vector.
vec3 unitAxis(int k) {
    return vec3(k == 1 ? 1.f : 0.f, k == 2 ? 1.f : 0.f, k == 3 ? 1.f : 0.f);
}

Quaternion rotationOf(const Matrix& m) {
    return Quaternion(m);
}

// The translation is set last so that the scale cannot alter the centre.
Matrix placed(const Quaternion& q, const vec3& centre, float scale) {
    Matrix m;
    q.toMatrix(m);
    m.scale(scale);
    m.setTranslation(centre);
    return m;
}

// Writes three components and leaves alpha alone, which lets draw() set the fade separately. Axis
// 1 gives (0.7, 0, 0) normally and (1, 0.4, 0.4) when highlighted.
void axisColour(float* rgb, int k, bool highlight) {
    for (int i = 0; i < 3; ++i) rgb[i] = i == k - 1 ? (highlight ? 1.f : 0.7f) : (highlight ? 0.4f : 0.f);
}

} // namespace

// Meshes

GizmoMeshes::GizmoMeshes() = default;

GizmoMeshes::~GizmoMeshes() {
    // make() sets m_material after generating the buffers, so a null material means there are no
    // GL names to delete. The GL context must still be current here.
    if (!m_material) return;
    glDeleteVertexArrays(COUNT, m_arrays);
    glDeleteBuffers(COUNT, m_buffers);
}

// Needs a current GL context, so draw() calls it rather than the constructor. Repeated calls
// return at once.
void GizmoMeshes::make() {
    if (m_material) return;
    const float arrow[] = {0, 0, 0, 0.9f, 0.05f, 0.9f, 0, 1, -0.05f, 0.9f, 0, 0.9f};
    const float box[] = {0, 0, 0, 0.9f, 0.05f, 0.9f, 0.05f, 1, -0.05f, 1, -0.05f, 0.9f, 0, 0.9f};
    float ring[46 * 2];
    const float step = 2 * PI / 42;
    // Runs to 42 inclusive, so the last point repeats the first at (0, 1) and closes the line
    // strip with 43 points.
    for (int i = 0; i <= 42; ++i) {
        ring[2 * i] = std::sin(static_cast<float>(i) * step);
        ring[2 * i + 1] = std::cos(static_cast<float>(i) * step);
    }
    const float marker[] = {0.06f, 0.9f, -0.06f, 0.9f, 0, 1};
    // The 43 ring points fill 86 floats, so the marker's 3 points start at index 86 and end the
    // array at 92. Drawing 46 vertices shows the marker, and drawing 43 leaves a plain circle.
    std::copy(marker, marker + 6, ring + 86);

    const float* data[COUNT] = {arrow, box, ring};
    const int counts[COUNT] = {6, 7, 46};
    glGenVertexArrays(COUNT, m_arrays);
    glGenBuffers(COUNT, m_buffers);
    for (int i = 0; i < COUNT; ++i) {
        m_counts[i] = counts[i];
        glBindVertexArray(m_arrays[i]);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffers[i]);
        // Each vertex is two 4-byte floats, hence 8 bytes here and as the stride below. GL fills
        // the missing components of the shader's vec4 with z = 0 and w = 1.
        glBufferData(GL_ARRAY_BUFFER, counts[i] * 8, data[i], GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    static const char* const vertexSource = "#version 130\nin vec4 vertex;\nuniform mat4 transform;\n"
                                            "void main() { gl_Position=transform * vertex; }\n";
    static const char* const fragmentSource = "#version 130\nuniform vec4 colour;\nout vec4 fragment;\n"
                                              "void main() { fragment = colour; }\n";
    m_parts[0] = std::make_unique<base::ShaderPart>(base::ShaderPart::VERTEX, vertexSource);
    m_parts[1] = std::make_unique<base::ShaderPart>(base::ShaderPart::FRAGMENT, fragmentSource);
    m_shader = std::make_unique<base::Shader>();
    for (const auto& part : m_parts) m_shader->addPart(part.get());
    // Must match attribute index 0, which the vertex arrays above were set up with.
    m_shader->bindAttribute("vertex", 0);
    m_material = std::make_unique<base::Material>();
    base::MaterialScheme* scheme = m_material->addScheme("default");
    scheme->setShader(m_shader.get());
    scheme->getVars().setAuto("transform", base::AutoVariableSource::MODELVIEWPROJECTION_MATRIX);
    scheme->getVars().setVec4("colour", 1, 1, 1, 1);
    // Handles pass the depth test even behind scene geometry, so they stay visible inside an
    // object.
    scheme->getState().depth = base::MaterialState::ALWAYS;
    scheme->setBlendMode(base::BlendState::ALPHA);
    scheme->compile();
}

// Ray

MouseRay::MouseRay(const base::Camera* cam, int x, int y, int width, int height)
    : origin(cam->getPosition()), mouse(static_cast<float>(x), static_cast<float>(y)), camera(cam),
      viewport(width, height) {
    // Depth 1 unprojects to a point on the far plane, and the ray runs from the camera position
    // through it. The camera pointer is kept for project(), so the camera must outlive the ray.
    const vec3 far = cam->unproject(vec3(mouse.x, mouse.y, 1), viewport);
    direction = (far - origin).normalised();
}

vec3 MouseRay::project(const vec3& world) const {
    return camera->project(world, viewport);
}

// Gizmo

Gizmo::Gizmo(GizmoMeshes* meshes) : m_meshes(meshes) {
    m_queue = 10;
}

Gizmo::~Gizmo() = default;

void Gizmo::setFrame(const Quaternion& frame) {
    m_frame = frame;
    m_localFrame = false;
}

void Gizmo::setFrameFromMatrix(const Matrix& m) {
    m_frame = rotationOf(m);
    m_localFrame = false;
}

// m_frame is a snapshot of the rotation at this call, used by the straight handles. The flag makes
// ringFrame() work from the current orientation instead.
void Gizmo::setFrameLocal() {
    m_frame = worldRotation();
    m_localFrame = true;
}

Quaternion Gizmo::parentRotation() const {
    return rotationOf(m_parentTransform) * m_parentRotation;
}

Quaternion Gizmo::worldRotation() const {
    return parentRotation() * m_orientation;
}

// Splits the world rotation into a frame and a remainder. With a fixed frame, the conjugate
// cancels m_frame, so frame * relative gives the world rotation again.
void Gizmo::ringFrame(const Quaternion& orientation, Quaternion& frame, Quaternion& relative) const {
    const Quaternion world = parentRotation() * orientation;
    if (m_localFrame) {
        frame = world;
        relative = Quaternion();
    } else {
        frame = m_frame;
        relative = m_frame.conjugated() * world;
    }
}

// Builds three nested rings: the first depends on the heading e alone, the second on e and the
// elevation angle f, and the third on the full rotation. For an unrotated r, z is (0, 0, 1), so e
// = pi/2 - pi/2 = 0, c = 0 and f = -pi/2.
void Gizmo::ringOrientations(const Quaternion& r, Quaternion out[3]) {
    const vec3 z = r.zAxis(), y = r.yAxis();
    float e = std::atan2(z.z, z.x) - PI / 2;
    const float c = std::atan2(z.y, std::sqrt(z.x * z.x + z.z * z.z));
    float f = -c - PI / 2;
    // When the y axis points downwards, the same z direction is reached by turning the heading
    // half a circle and mirroring the elevation.
    if (y.y < 0) {
        e -= PI;
        f = 2 * PI - f;
    }
    const vec3 zAxis(0, 0, 1);
    out[0] = Quaternion(0.707107f, 0.707107f, 0, 0) * Quaternion(zAxis, e);
    out[1] = out[0] * Quaternion(0.5f, 0.5f, 0.5f, 0.5f) * Quaternion(zAxis, f);
    out[2] = r;
}

Quaternion Gizmo::cameraOrientation(const base::Camera& camera) {
    Quaternion q(camera.getViewMatrix());
    // The view matrix rotates world to camera. Negating w inverts that, because (-w, x, y, z) is
    // the same rotation as the conjugate (w, -x, -y, -z).
    q.w = -q.w;
    return q;
}

void Gizmo::updateSize(const base::Camera& camera) {
    // Scaling by the distance along the view direction keeps the gizmo about the same size on
    // screen. With a factor of 0.1, a distance of 20 gives a size of 2.
    m_size = m_sizeFactor * (camera.getPosition() - getCentre()).dot(camera.getDirection());
}

// Hit tests

bool Gizmo::segmentHit(const vec2& m, const vec3& a, const vec3& b, float threshold, float& parameter,
                       float& depth) {
    const vec2 d(b.x - a.x, b.y - a.y);
    const float dd = d.x * d.x + d.y * d.y;
    if (dd == 0) return false; // the tip projects onto the centre: nothing to point at
    // Projects the mouse onto the segment as a fraction from a to b. For a = (100, 100), b = (200,
    // 100) and mouse (150, 104), t is 0.5 and the squared distance 16, a hit within a threshold of
    // 36.
    float t = ((m.x - a.x) * d.x + (m.y - a.y) * d.y) / dd;
    if (threshold < UNBOUNDED) {
        t = std::clamp(t, 0.f, 1.f);
        const float px = a.x + d.x * t - m.x, py = a.y + d.y * t - m.y;
        if (px * px + py * py > threshold) return false;
    }
    parameter = t;
    depth = a.z + (b.z - a.z) * t;
    return true;
}

bool Gizmo::ringHit(const MouseRay& ray, const vec3& centre, const Quaternion& q, float radius,
                    float threshold, float& angle, float& depth) {
    // Intersects the ray with the ring's plane and measures the angle of that point around the
    // centre. With a bounded threshold, a parallel ray or a plane behind the origin is a miss;
    // unbounded, the result is always true.
    const bool bounded = threshold < UNBOUNDED;
    const vec3 n = q.zAxis(), x = q.xAxis();
    const float b = n.dot(ray.direction);
    if (bounded && b == 0) return false;
    const float c = b != 0 ? (n.dot(centre) - n.dot(ray.origin)) / b : -1;
    if (bounded && c < 0) return false;
    vec3 s;
    if (b == 0 || c < 0) {
        // With no intersection ahead, a distant point on the ray, flattened along the normal,
        // still gives a drag a direction to measure.
        s = ray.origin + ray.direction * 100000.f;
        s -= n * n.dot(s);
    } else {
        s = ray.origin + ray.direction * c;
    }
    const vec3 p = (s - centre).normalised();
    if (bounded) {
        // Compares the mouse on screen with the rim point in the hit direction, so the tolerance
        // does not depend on the ring's size or tilt.
        const vec3 w = ray.project(centre + p * radius);
        const float dx = w.x - ray.mouse.x, dy = w.y - ray.mouse.y;
        if (dx * dx + dy * dy > threshold) return false;
    }
    depth = c;
    // Rounding can put the cosine just outside [-1, 1].
    angle = std::acos(std::clamp(p.dot(x), -1.f, 1.f));
    // acos gives 0 to pi without a side, so points on the x cross n side become negative and the
    // angle covers -pi to pi.
    if (p.dot(x.cross(n)) > 0) angle = -angle;
    return true;
}

// Returns 1 to 3 for the axis handles, 4 for the outer camera-facing ring, 5 for the small one,
// and 0 for none, with parameter 0 and depth 1e8. Ring depth is a distance along the ray and
// segment depth a projected z, which never mix because each mode uses one kind.
int Gizmo::findHandle(const MouseRay& ray, float threshold, float& parameter, float& depth) const {
    int best = 0;
    float bestDepth = 1e8f, bestParameter = 0;
    auto consider = [&](int handle, bool hit, float p, float d) {
        if (hit && d < bestDepth) {
            best = handle;
            bestDepth = d;
            bestParameter = p;
        }
    };
    const vec3 centre = getCentre();
    float p = 0, d = 0;
    if (m_mode == ROTATE) {
        Quaternion frame, relative, rings[3];
        ringFrame(m_orientation, frame, relative);
        ringOrientations(relative, rings);
        for (int i = 1; i <= 3; ++i) {
            // Radii of 1, 0.95 and 0.9 times m_size keep the rings apart when they share a plane;
            // draw() uses the same factors.
            const float radius = (1 - static_cast<float>(i - 1) * 0.05f) * m_size;
            const bool hit = ringHit(ray, centre, frame * rings[i - 1], radius, threshold, p, d);
            consider(i, hit, p, d);
        }
        const Quaternion cam = cameraOrientation(*ray.camera);
        bool hit = ringHit(ray, centre, cam, m_size, threshold, p, d);
        consider(4, hit, p, d);
        hit = ringHit(ray, centre, cam, 0.1f * m_size, threshold, p, d);
        consider(5, hit, p, d);
    } else {
        const vec3 a = ray.project(centre);
        for (int k = 1; k <= 3; ++k) {
            const vec3 tip = centre + (m_frame * unitAxis(k)) * m_size;
            const bool hit = segmentHit(ray.mouse, a, ray.project(tip), threshold, p, d);
            consider(k, hit, p, d);
        }
    }
    parameter = bestParameter;
    depth = bestDepth;
    return best;
}

bool Gizmo::hitTest(const MouseRay& ray, float& depth) const {
    float parameter = 0;
    // The threshold is a squared distance, so 36 accepts up to 6 units in projected coordinates.
    return findHandle(ray, 36, parameter, depth) != 0;
}

// Dragging

bool Gizmo::pick(const MouseRay& ray) {
    float depth = 0;
    m_activeHandle = findHandle(ray, 36, m_grabParameter, depth);
    m_dragging = m_activeHandle != 0;
    if (m_mode == ROTATE && m_dragging) {
        m_startOrientation = m_orientation;
        // Packs both mouse coordinates into one float for drag() to split with % and /. (640, 300)
        // becomes 1500640, which gives back 640 and 300; x has to lie between 0 and 4999.
        if (m_activeHandle == 5) m_grabParameter = ray.mouse.x + 5000 * ray.mouse.y;
    }
    return m_dragging;
}

bool Gizmo::drag(const MouseRay& ray) {
    // Without a grab this is hover tracking, and the result tells whether the highlighted handle
    // changed.
    if (!m_dragging) {
        const int old = m_activeHandle;
        float depth = 0;
        m_activeHandle = findHandle(ray, 36, m_grabParameter, depth);
        return m_activeHandle != old;
    }
    if (m_mode == MOVE) {
        if (m_activeHandle < 1 || m_activeHandle > 3) return false;
        const vec3 dir = m_frame * unitAxis(m_activeHandle);
        const vec3 w = getCentre() - ray.origin;
        const float rd = ray.direction.dot(dir), dd = dir.dot(dir);
        // Near zero when the ray runs almost along the axis. The negated comparison below also
        // rejects NaN.
        const float denominator = dd - rd * rd;
        // A ray along the axis has no nearest point on it.
        if (!(denominator > 1e-6f * dd)) return false;
        // Position along the axis nearest to the ray. With the ray from the origin through (1, 0,
        // 10), centre (0, 0, 10) and the x axis, t is 1; a grab at 0.8 of a size of 1 leaves a
        // delta of 0.2.
        const float t = (rd * ray.direction.dot(w) - dir.dot(w)) / denominator;
        const float delta = t - m_grabParameter * m_size;
        m_position += m_parentTransform.unrotate(dir) * delta;
        return true;
    }
    if (m_mode == ROTATE) {
        Quaternion frame, relative, rings[3];
        // Rings are rebuilt from the orientation stored by pick(), so each event applies the whole
        // turn since the grab and rounding does not build up.
        ringFrame(m_startOrientation, frame, relative);
        ringOrientations(relative, rings);
        const Quaternion inverseParent = parentRotation().conjugated();
        const vec3 centre = getCentre();
        Quaternion rotation;
        float angle = 0, depth = 0;
        if (m_activeHandle >= 1 && m_activeHandle <= 3) {
            const Quaternion ring = frame * rings[m_activeHandle - 1];
            if (!ringHit(ray, centre, ring, m_size, UNBOUNDED, angle, depth)) return false;
            // The axis is taken into the parent's space, where m_orientation lives. If the angle
            // wraps from pi to -pi, the difference is off by a full turn, which is the same
            // rotation.
            rotation = Quaternion((inverseParent * ring).zAxis(), angle - m_grabParameter);
        } else if (m_activeHandle == 4) {
            const Quaternion cam = cameraOrientation(*ray.camera);
            if (!ringHit(ray, centre, cam, m_size, UNBOUNDED, angle, depth)) return false;
            rotation = Quaternion((inverseParent * cam).zAxis(), angle - m_grabParameter);
        } else if (m_activeHandle == 5) {
            const int packed = static_cast<int>(m_grabParameter);
            const float sx = static_cast<float>(packed % 5000), sy = static_cast<float>(packed / 5000);
            // Each unit of mouse travel turns 0.01 radians, so 50 units give 0.5: vertical travel
            // about the camera's right axis, horizontal about its up axis.
            const Quaternion r1(inverseParent * ray.camera->getRight(), -0.01f * (ray.mouse.y - sy));
            const Quaternion r2(inverseParent * ray.camera->getUp(), 0.01f * (ray.mouse.x - sx));
            rotation = r2 * r1;
        } else {
            return true;
        }
        m_orientation = rotation * m_startOrientation;
        return true;
    }
    return false;
}

// Drawing

void Gizmo::draw(base::RenderState& state) {
    base::Camera* camera = state.getCamera();
    if (!camera) return;
    if (!m_meshes) {
        m_ownMeshes = std::make_unique<GizmoMeshes>();
        m_meshes = m_ownMeshes.get();
    }
    GizmoMeshes& meshes = *m_meshes;
    meshes.make();
    if (!m_material) m_material = meshes.getMaterial();
    base::MaterialScheme* scheme = m_material->getScheme(0);
    if (!scheme || !scheme->isShaderLinked()) {
        base::print("Gizmo material error\n");
        return;
    }
    state.bindMaterial(m_material);
    base::AutoVariableSource* autos = state.getAutoVariables();
    float colour[4] = {1, 1, 1, 1};
    auto drawStrip = [&](const Matrix& m, int mesh, int count) {
        // The model matrix has to be set before the upload, since the transform variable is
        // derived from it.
        autos->setModelMatrix(m);
        scheme->getVars().setVec4("colour", colour);
        scheme->uploadVariables(autos, false);
        m_vertexArray = meshes.getArray(mesh);
        glBindVertexArray(m_vertexArray);
        glDrawArrays(GL_LINE_STRIP, 0, count);
    };

    glLineWidth(1.5f);
    // Must come before the size is used below, and it also sets the size for later hit tests.
    updateSize(*camera);
    const vec3 centre = getCentre();
    const vec3 direction = camera->getDirection();
    if (m_mode == ROTATE) {
        Quaternion frame, relative, rings[3];
        ringFrame(m_orientation, frame, relative);
        ringOrientations(relative, rings);
        for (int i = 1; i <= 3; ++i) {
            axisColour(colour, i, m_activeHandle == i);
            const float scale = (1 - static_cast<float>(i - 1) * 0.05f) * m_size;
            drawStrip(placed(frame * rings[i - 1], centre, scale), GizmoMeshes::RING, 46);
        }
        vec3 up(0, 1, 0);
        // A reference vector nearly parallel to the view would make the cross product collapse, so
        // another axis takes over.
        if (std::fabs(up.dot(direction)) > 0.8f) up = vec3(1, 0, 0);
        const vec3 right = up.cross(direction).normalised();
        up = direction.cross(right);
        Matrix m;
        m.set(right, up, direction, centre);
        m.scale(m_size);
        colour[0] = colour[1] = colour[2] = 1;
        drawStrip(m, GizmoMeshes::RING, 43);
        // Multiplies the scale already in m, giving 0.1 * m_size, the radius findHandle() tests
        // for handle 5.
        m.scale(0.1f);
        drawStrip(m, GizmoMeshes::RING, 43);
    } else {
        const vec3 view = (centre - camera->getPosition()).normalised();
        const int mesh = m_mode == MOVE ? GizmoMeshes::ARROW : GizmoMeshes::BOX;
        for (int k = 1; k <= 3; ++k) {
            const vec3 dir = m_frame * unitAxis(k);
            // Fades an axis that points along the view. The value stays above 1, and so opaque,
            // until the dot product passes 0.9875; at 0.995 it is 0.4.
            colour[3] = 80 * (1 - std::fabs(dir.dot(view)));
            axisColour(colour, k, m_activeHandle == k);
            Matrix m = makeBasis(dir, view);
            m.scale(m_size);
            m.setTranslation(centre);
            drawStrip(m, mesh, meshes.getCount(mesh));
        }
    }
    glLineWidth(1);
    glBindVertexArray(0);
    m_vertexArray = 0;
}

} // namespace editor
