/*
 * Collects coloured line segments from DebugLines objects and draws them in each scene the manager
 * is attached to. An object hands its drawable to the manager when it is made, but the scene nodes
 * get it only at the next flush(), which also takes out the drawables of destroyed objects. After
 * that flush() uploads vertices according to each object's mode, so lines added later wait for the
 * next call. The manager owns the drawables, while nodes and line objects hold plain pointers to
 * them, which sets the order of the clean-up.
 */
#include <base/autovariables.h>
#include <base/debuggeometry.h>
#include <base/material.h>
#include <base/opengl.h>
#include <base/print.h>
#include <base/renderstate.h>
#include <base/shader.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using base::Material;
using base::MaterialScheme;
using base::Shader;
using base::ShaderPart;

DebugGeometryManager* DebugGeometryManager::s_global = nullptr;

// ---- drawable

DebugGeometryDrawable::DebugGeometryDrawable(float lineWidth) : m_lineWidth(lineWidth), m_buffer(0) {}

DebugGeometryDrawable::~DebugGeometryDrawable() {
    m_buffer.deleteBuffer();
    m_buffer.freeData();
}

// Draws nothing until upload() has given it vertices. The width is part of the GL state shared by
// all drawing, so it is put back to 1 afterwards.
void DebugGeometryDrawable::draw(base::RenderState& state) {
    if (m_vertexCount == 0) return;
    state.bindMaterial(m_material);
    bindVertexArray();
    if (m_lineWidth != 1) glLineWidth(m_lineWidth);
    glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(m_vertexCount));
    if (m_lineWidth != 1) glLineWidth(1);
    checkGLErrors();
}

// ---- lines

DebugLines::DebugLines(int mode, float lineWidth)
    : m_mode(mode), m_ownDrawable(std::make_unique<DebugGeometryDrawable>(lineWidth)) {
    // This pointer stays valid when registering moves the ownership to the manager, and upload()
    // works through it.
    m_drawable = m_ownDrawable.get();
    // With no manager at this point the object keeps its own drawable, and no later manager picks
    // it up, so its lines are not shown.
    if (DebugGeometryManager::getGlobal())
        registerWith(DebugGeometryManager::getGlobal());
    else
        base::print("Debug Error: DebugGeometryManager does not exist\n");
}

DebugLines::DebugLines(DebugGeometryManager* manager, int mode, float lineWidth)
    : m_mode(mode), m_ownDrawable(std::make_unique<DebugGeometryDrawable>(lineWidth)) {
    m_drawable = m_ownDrawable.get();
    if (manager)
        registerWith(manager);
    else
        base::print("Debug Error: DebugGeometryManager does not exist\n");
}

void DebugLines::registerWith(DebugGeometryManager* manager) {
    m_manager = manager;
    manager->addPending(this);
}

// Only leaves a note with the manager. The drawable outlives this object until the next flush(),
// as nodes still point to it.
DebugLines::~DebugLines() {
    if (m_manager) m_manager->addRemoved(this);
}

// Copies the collected vertices to the drawable, then empties the list unless the mode is KEEP, so
// that the next lines start afresh. A drawable that went with its manager is null and is skipped.
void DebugLines::upload() {
    DebugGeometryDrawable* d = m_drawable;
    if (d) {
        d->getBounds() = m_bounds;
        // An empty list must still go through if something was drawn before, or the old lines
        // would stay on screen. An object that has never had vertices creates no GL buffer.
        if (!m_vertices.empty() || d->m_vertexCount > 0) {
            base::HardwareVertexBuffer& buffer = d->m_buffer;
            buffer.copyData(m_vertices.data(), m_vertices.size(), sizeof(DebugVertex));
            // The layout is described once, at the first upload. It must match DebugVertex: three
            // floats, then four colour bytes scaled to 0 to 1.
            if (!d->getVertexArray()) {
                buffer.create();
                buffer.getFormat().appendAttribute(base::VertexAttribute::POSITION,
                                                   base::VertexAttribute::FLOAT3);
                buffer.getFormat().appendAttribute(base::VertexAttribute::COLOUR,
                                                   base::VertexAttribute::UBYTE4_NORM);
                d->bindVertexBuffer(&buffer);
                // Unbinds the new vertex array so that buffers bound later do not change it.
                glBindVertexArray(0);
            }
            d->m_vertexCount = m_vertices.size();
        }
    }
    if (m_mode != KEEP) {
        m_bounds.invalidate();
        m_vertices.clear();
    }
}

// Uploads at once instead of waiting for flush(), which passes over an empty WHEN_ADDED object and
// would leave its old lines visible.
void DebugLines::clear() {
    m_bounds.invalidate();
    m_vertices.clear();
    upload();
}

// The colour is 0xRRGGBB and is always opaque: 0xFF8000 gives red 255, green 128 and blue 0.
void DebugLines::addVertex(const vec3& p, int colour) {
    DebugVertex v;
    v.x = p.x;
    v.y = p.y;
    v.z = p.z;
    v.r = static_cast<uint8_t>(colour >> 16);
    v.g = static_cast<uint8_t>(colour >> 8);
    v.b = static_cast<uint8_t>(colour);
    v.a = 255;
    m_vertices.push_back(v);
}

void DebugLines::addLine(const vec3& a, const vec3& b, int colour) {
    addVertex(a, colour);
    addVertex(b, colour);
}

void DebugLines::addRay(const vec3& origin, const vec3& direction, int colour) {
    addLine(origin, origin + direction, colour);
}

// The vertices are drawn as GL_LINES, so each two points make one separate line. The count should
// be even, as an odd point would pair up with the next vertex added and shift all lines after it.
void DebugLines::addPoints(int count, const vec3* points, int colour) {
    for (int i = 0; i < count; ++i) addVertex(points[i], colour);
}

// Gives count - 1 joined segments, and nothing for fewer than two points. Inner points are stored
// twice because each segment needs both its ends.
void DebugLines::addLineStrip(int count, const vec3* points, int colour) {
    for (int i = 1; i < count; ++i) addLine(points[i - 1], points[i], colour);
}

void DebugLines::addCross(const vec3& c, float size, int colour) {
    addLine(c - vec3(size, 0, 0), c + vec3(size, 0, 0), colour);
    addLine(c - vec3(0, size, 0), c + vec3(0, size, 0), colour);
    addLine(c - vec3(0, 0, size), c + vec3(0, 0, size), colour);
}

// The arms are the rotated unit axes, so with a unit quaternion each line is 2 long.
void DebugLines::addCross(const vec3& c, const Quaternion& q, int colour) {
    const vec3 axes[3] = {q.xAxis(), q.yAxis(), q.zAxis()};
    for (const vec3& a : axes) addLine(c - a, c + a, colour);
}

// The matrix is stored by columns: elements 12 to 14 are the origin, and each axis starts at
// element 4 * c. Scale in the matrix also lengthens the axes, which are red, green and blue for x,
// y and z.
void DebugLines::addAxes(const Matrix& m, float size) {
    const vec3 t(m.m[12], m.m[13], m.m[14]);
    const int colours[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    for (int c = 0; c < 3; ++c)
        addLine(t, t + vec3(m.m[4 * c], m.m[4 * c + 1], m.m[4 * c + 2]) * size, colours[c]);
}

void DebugLines::addCircle(const vec3& centre, const vec3& normal, float radius, int segments, int colour) {
    if (segments <= 0) return;
    // Crossing twice gives two unit vectors at right angles to the normal and to each other, which
    // span the circle's plane. Any fixed direction not parallel to the normal would do.
    const vec3 uRaw = normal.cross(vec3(1, 1, 4));
    const vec3 u = uRaw.normalised();
    const vec3 v = normal.cross(uRaw).normalised();
    const float step = 2 * 3.14159265358979f / static_cast<float>(segments);
    // This is the point at angle 0, where the sine is 0 and the cosine 1. The last step ends at a
    // full turn and so closes the circle.
    vec3 previous = centre + v * radius;
    for (int i = 1; i <= segments; ++i) {
        const float a = static_cast<float>(i) * step;
        const vec3 p = centre + (u * std::sin(a) + v * std::cos(a)) * radius;
        addLine(previous, p, colour);
        previous = p;
    }
}

void DebugLines::addArrow(const vec3& from, const vec3& to, int colour) {
    addLine(from, to, colour);
    const vec3 d = to - from;
    const vec3 u = d.cross(vec3(1, 1, 4));
    const vec3 w = d.cross(u);
    const float signs[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    // The head starts four fifths of the way along: from 0 to 10 it begins at 8. Four lines run
    // from the tip to points around that spot.
    const vec3 base = to * 0.8f + from * 0.2f;
    for (const auto& s : signs) addLine(to, base + u * s[0] + w * s[1], colour);
}

// Takes eight corners and stores 24 vertices, two for each of the 12 edges. The two corner numbers
// of an edge differ in a single bit, so the corners must be numbered with one bit per axis.
void DebugLines::addCorners(const vec3* c, int colour) {
    static const int edges[24] = {0, 1, 1, 3, 3, 2, 2, 0, 4, 5, 5, 7, 7, 6, 6, 4, 0, 4, 1, 5, 2, 6, 3, 7};
    for (int e : edges) addVertex(c[e], colour);
}

void DebugLines::addBox(const BoundingBox& b, int colour) {
    vec3 c[8];
    for (int k = 0; k < 8; ++k) c[k] = b.corner(k);
    addCorners(c, colour);
}

void DebugLines::addBox(const BoundingBox& b, const Matrix& m, int colour) {
    vec3 c[8];
    // The corners are transformed one by one, so a rotated box is drawn rotated and not as a
    // larger axis-aligned box around it.
    for (int k = 0; k < 8; ++k) c[k] = m * b.corner(k);
    addCorners(c, colour);
}

void DebugLines::addBox(const BoundingBox& b, const vec3& position, const Quaternion& q, int colour) {
    vec3 c[8];
    for (int k = 0; k < 8; ++k) c[k] = q * b.corner(k) + position;
    addCorners(c, colour);
}

void DebugLines::addBox(const vec3& half, const vec3& centre, int colour) {
    vec3 c[8];
    for (int k = 0; k < 8; ++k) c[k] = boxCorner(-half, half, k) + centre;
    addCorners(c, colour);
}

void DebugLines::addBox(const vec3& half, const Matrix& m, int colour) {
    vec3 c[8];
    for (int k = 0; k < 8; ++k) c[k] = m * boxCorner(-half, half, k);
    addCorners(c, colour);
}

void DebugLines::addBox(const vec3& half, const vec3& centre, const Quaternion& q, int colour) {
    vec3 c[8];
    // Rotation comes before the move, so the box turns about its own centre and not about the
    // world's origin.
    for (int k = 0; k < 8; ++k) c[k] = q * boxCorner(-half, half, k) + centre;
    addCorners(c, colour);
}

// ---- scene node

DebugGeometrySceneNode::DebugGeometrySceneNode(DebugGeometryManager* manager)
    : SceneNode("Debug Geometry"), m_manager(manager) {}

// Covers nodes deleted by someone else, such as their scene, so that the manager keeps no dangling
// pointer.
DebugGeometrySceneNode::~DebugGeometrySceneNode() {
    if (m_manager) m_manager->removeNode(this);
}

// ---- manager

DebugGeometryManager::DebugGeometryManager() {
    // The newest manager becomes the global one, which DebugLines objects made without a manager
    // then use.
    s_global = this;
}

DebugGeometryManager::~DebugGeometryManager() {
    // Objects still alive are told that their manager is gone; their drawables go with it.
    for (auto& [lines, drawable] : m_drawables) {
        // An entry noted as removed has a key that points to a destroyed object, so it must not be
        // followed.
        if (isRemoved(drawable.get())) continue;
        lines->m_manager = nullptr;
        lines->m_drawable = nullptr;
    }
    for (Pending& p : m_added) {
        if (isRemoved(p.drawable.get())) continue;
        p.lines->m_manager = nullptr;
        p.lines->m_drawable = nullptr;
    }
    // The nodes leave their scenes.
    while (!m_nodes.empty()) delete m_nodes.back();
    m_drawables.clear();
    m_added.clear();
    m_removed.clear();
    if (s_global == this) s_global = nullptr;
}

// Compares drawables and not line objects, because a new object can have the address of a
// destroyed one.
bool DebugGeometryManager::isRemoved(const DebugGeometryDrawable* drawable) const {
    for (const auto& r : m_removed)
        if (r.second == drawable) return true;
    return false;
}

// Without a scene this only sets up the global manager. A new node gets the drawables already
// taken in, and those still pending reach it through flush().
void DebugGeometryManager::attach(base::Scene* scene, int queue, bool noDefaultMaterial) {
    if (!s_global) s_global = new DebugGeometryManager(); // kept to the end of the program
    DebugGeometryManager* g = s_global;
    if (!noDefaultMaterial && !g->m_material) g->setMaterial(defaultMaterial());
    g->setQueue(queue);
    if (!scene) return;
    DebugGeometrySceneNode* node = new DebugGeometrySceneNode(g);
    for (auto& entry : g->m_drawables) node->addDrawable(entry.second.get());
    g->m_nodes.push_back(node);
    scene->addNode(node);
}

void DebugGeometryManager::addScene(base::Scene* scene, int queue, bool onTop) {
    attach(scene, queue, false);
    // The default material is shared, so this puts all lines drawn with it on top, in other scenes
    // too.
    if (onTop) defaultMaterial()->getScheme(0)->getState().depth = base::MaterialState::ALWAYS;
}

// Reaches the drawables already taken in. Those still pending get the stored material in flush(),
// as they do the queue.
void DebugGeometryManager::setMaterial(Material* material) {
    m_material = material;
    for (auto& entry : m_drawables) entry.second->setMaterial(material);
}

void DebugGeometryManager::setQueue(int queue) {
    m_queue = queue;
    for (auto& entry : m_drawables) entry.second->setQueue(queue);
}

void DebugGeometryManager::setVisible(bool visible) {
    for (DebugGeometrySceneNode* node : m_nodes) node->setVisible(visible);
}

// Fills the gap with the last node, so the order of the nodes is not kept. A node that is not
// listed is ignored.
void DebugGeometryManager::removeNode(DebugGeometrySceneNode* node) {
    auto it = std::find(m_nodes.begin(), m_nodes.end(), node);
    if (it == m_nodes.end()) return;
    *it = m_nodes.back();
    m_nodes.pop_back();
}

void DebugGeometryManager::addPending(DebugLines* lines) {
    // The object's drawable is the manager's from now on.
    m_added.push_back({lines, std::move(lines->m_ownDrawable)});
}

// The object is being destroyed, so from here on its address serves only as a key for the map.
void DebugGeometryManager::addRemoved(DebugLines* lines) {
    m_removed.emplace_back(lines, lines->m_drawable);
}

void DebugGeometryManager::flush() {
    // Drawables of destroyed objects first, matched by drawable, so that a new object at the
    // address of a destroyed one is taken in afterwards.
    for (const auto& [lines, drawable] : m_removed) {
        auto it = m_drawables.find(lines);
        // The object may have gone before it was ever taken in, or the entry may belong to another
        // object. Then there is nothing to take out of the nodes.
        if (it == m_drawables.end() || it->second.get() != drawable) continue;
        // The nodes must let go of the drawable first, because erasing the entry frees it.
        for (DebugGeometrySceneNode* node : m_nodes) node->removeDrawable(drawable);
        m_drawables.erase(it);
    }
    for (Pending& p : m_added) {
        // This object was made and destroyed between two flushes, as a local variable would be, so
        // its address must not enter the map.
        if (isRemoved(p.drawable.get())) {
            base::print("Error: DebugLines probably not static.\n");
            continue; // its drawable is freed with the list
        }
        DebugGeometryDrawable* d = p.drawable.get();
        auto& slot = m_drawables[p.lines];
        if (slot) continue;
        slot = std::move(p.drawable);
        for (DebugGeometrySceneNode* node : m_nodes) node->addDrawable(d);
        d->setMaterial(m_material);
        d->setQueue(m_queue);
    }
    m_added.clear();
    m_removed.clear();
    // Runs after both lists are settled, so every key left is a living object. FRAME and KEEP
    // upload each time, and an empty FRAME object thereby loses its old lines. WHEN_ADDED keeps
    // showing the last lines until new ones arrive.
    for (auto& [lines, drawable] : m_drawables) {
        const int mode = lines->getMode();
        if (mode == DebugLines::FRAME || mode == DebugLines::KEEP ||
            (mode == DebugLines::WHEN_ADDED && !lines->getVertices().empty()))
            lines->upload();
    }
}

Material* DebugGeometryManager::defaultMaterial() {
    // Made once for each GL context: one of an earlier context is left alone, its program
    // went with that context.
    static Material* material = nullptr;
    static unsigned madeIn = 0;
    if (material && madeIn == base::getGLContextGeneration()) return material;
    madeIn = base::getGLContextGeneration();
    material = [] {
        static const char* const vertexSource = "#version 130\n"
                                                "in vec4 vertex;\n"
                                                "in vec4 colour;\n"
                                                "uniform mat4 transform;\n"
                                                "out vec4 vColour;\n"
                                                "void main() {\n"
                                                "\tgl_Position = transform * vertex;\n"
                                                "\tvColour = colour;\n"
                                                "}\n";
        static const char* const fragmentSource = "#version 130\n"
                                                  "in vec4 vColour;\n"
                                                  "out vec4 fragment;\n"
                                                  "void main() {\n"
                                                  "\tfragment = vColour;\n"
                                                  "}\n";
        // Kept for the program's life, like the material.
        ShaderPart* vertex = new ShaderPart(ShaderPart::VERTEX, vertexSource);
        ShaderPart* fragment = new ShaderPart(ShaderPart::FRAGMENT, fragmentSource);
        Shader* shader = new Shader();
        shader->addPart(vertex);
        shader->addPart(fragment);
        // Attribute locations take effect when a program is linked, so they are set before
        // compile().
        shader->bindAttribute("vertex", 0);
        shader->bindAttribute("colour", 4);
        Material* m = new Material();
        MaterialScheme* scheme = m->addScheme("default");
        scheme->setShader(shader);
        scheme->getVars().setAuto("transform", base::AutoVariableSource::MODELVIEWPROJECTION_MATRIX);
        scheme->compile();
        // A failure is only reported. The material is still returned, and no new attempt is made
        // in the same context.
        if (!shader->isLinked()) base::print("Error: Default debug material not compiled\n");
        return m;
    }();
    return material;
}
