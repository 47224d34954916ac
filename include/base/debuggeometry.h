#pragma once

// Coloured debug lines drawn by the scene like any other drawable. A DebugLines object
// gathers segments from shape builders; the global DebugGeometryManager hangs their drawables
// on a "Debug Geometry" node in every scene it is given and, once a frame before drawing,
// takes in new objects, drops destroyed ones and uploads what each object's mode asks for.
// Objects have to live across frames (statics or members). Main thread only.

#include <base/bounds.h>
#include <base/drawable.h>
#include <base/hardwarebuffer.h>
#include <base/matrix.h>
#include <base/scene.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class DebugGeometryManager;

// The upload format: position, then red, green, blue and alpha bytes.
struct DebugVertex {
    float x, y, z;
    uint8_t r, g, b, a;
};
static_assert(sizeof(DebugVertex) == 16);

class DebugGeometryDrawable : public base::Drawable {
public:
    explicit DebugGeometryDrawable(float lineWidth = 1);
    // Deletes the GL buffer and the CPU copy.
    ~DebugGeometryDrawable() override;

    void draw(base::RenderState& state) override;

    uint64_t getVertexCount() const { return m_vertexCount; }
    float getLineWidth() const { return m_lineWidth; }
    base::HardwareVertexBuffer& getBuffer() { return m_buffer; }

private:
    friend class DebugLines;
    uint64_t m_vertexCount = 0;
    float m_lineWidth;
    base::HardwareVertexBuffer m_buffer;
};

class DebugLines {
public:
    enum Mode {
        MANUAL = 0,     // uploaded on request
        FRAME = 1,      // uploaded every frame, then cleared
        WHEN_ADDED = 2, // uploaded in frames with new vertices, then cleared
        KEEP = 3,       // uploaded every frame and kept until cleared
    };

    // Registers with the global manager; without one the object is never drawn.
    explicit DebugLines(int mode = FRAME, float lineWidth = 1);
    DebugLines(DebugGeometryManager* manager, int mode, float lineWidth = 1);
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;
    ~DebugLines();

    // Hands the vertices to the drawable; except in mode 3 they are cleared afterwards.
    void upload();
    // Empties the object and its drawable at once.
    void clear();

    // Colours are 0xRRGGBB; alpha is always 255.
    void addLine(const vec3& a, const vec3& b, int colour);
    void addRay(const vec3& origin, const vec3& direction, int colour);
    // Consecutive pairs form segments.
    void addPoints(int count, const vec3* points, int colour);
    void addLineStrip(int count, const vec3* points, int colour);
    void addCross(const vec3& centre, float size, int colour);
    // Length 2 along each axis of the rotation.
    void addCross(const vec3& centre, const Quaternion& q, int colour);
    // The matrix's axes in red, green and blue.
    void addAxes(const Matrix& m, float size);
    void addCircle(const vec3& centre, const vec3& normal, float radius, int segments, int colour);
    void addArrow(const vec3& from, const vec3& to, int colour);
    void addBox(const BoundingBox& box, int colour);
    void addBox(const BoundingBox& box, const Matrix& m, int colour);
    void addBox(const BoundingBox& box, const vec3& position, const Quaternion& q, int colour);
    void addBox(const vec3& half, const vec3& centre, int colour);
    void addBox(const vec3& half, const Matrix& m, int colour);
    void addBox(const vec3& half, const vec3& centre, const Quaternion& q, int colour);

    int getMode() const { return m_mode; }
    const std::vector<DebugVertex>& getVertices() const { return m_vertices; }
    BoundingBox& getBounds() { return m_bounds; }
    // Null once its manager is gone.
    DebugGeometryDrawable* getDrawable() const { return m_drawable; }
    DebugGeometryManager* getManager() const { return m_manager; }

private:
    friend class DebugGeometryManager;
    void addVertex(const vec3& p, int colour);
    void addCorners(const vec3* corners, int colour);
    void registerWith(DebugGeometryManager* manager);

    DebugGeometryManager* m_manager = nullptr;
    int m_mode;
    std::vector<DebugVertex> m_vertices;
    BoundingBox m_bounds;
    DebugGeometryDrawable* m_drawable;
    std::unique_ptr<DebugGeometryDrawable> m_ownDrawable; // while no manager holds it
};

class DebugGeometrySceneNode : public base::SceneNode {
public:
    explicit DebugGeometrySceneNode(DebugGeometryManager* manager);
    // Leaves the manager's node list.
    ~DebugGeometrySceneNode() override;

private:
    friend class DebugGeometryManager;
    DebugGeometryManager* m_manager;
};

class DebugGeometryManager {
public:
    // Becomes the global manager.
    DebugGeometryManager();
    DebugGeometryManager(const DebugGeometryManager&) = delete;
    DebugGeometryManager& operator=(const DebugGeometryManager&) = delete;
    // Deletes the drawables and debug nodes; the objects stay, unregistered.
    ~DebugGeometryManager();

    // The latest manager constructed and not yet destroyed; null when none.
    static DebugGeometryManager* getGlobal() { return s_global; }

    // Creates the global manager when there is none (it then lives to the end of the
    // program), gives it the default material unless told not to or it has one, sets the
    // queue, and hangs a "Debug Geometry" node with every drawable under the scene's root.
    static void attach(base::Scene* scene, int queue, bool noDefaultMaterial);
    // attach with the default material; on top draws the lines over everything.
    static void addScene(base::Scene* scene, int queue, bool onTop);

    void setMaterial(base::Material* material);
    base::Material* getMaterial() const { return m_material; }
    void setQueue(int queue);
    int getQueue() const { return m_queue; }
    void setVisible(bool visible);
    void removeNode(DebugGeometrySceneNode* node);
    const std::vector<DebugGeometrySceneNode*>& getNodes() const { return m_nodes; }
    // Objects taken in and drawn.
    size_t getObjectCount() const { return m_drawables.size(); }

    void addPending(DebugLines* lines);
    void addRemoved(DebugLines* lines);
    // Once a frame, before the scene is drawn.
    void flush();

    // The built-in material, built on first use and kept for the program's life.
    static base::Material* defaultMaterial();

private:
    struct Pending {
        DebugLines* lines;
        std::unique_ptr<DebugGeometryDrawable> drawable;
    };
    bool isRemoved(const DebugGeometryDrawable* drawable) const;

    int m_queue = 10;
    base::Material* m_material = nullptr;
    std::map<DebugLines*, std::unique_ptr<DebugGeometryDrawable>> m_drawables;
    std::vector<Pending> m_added;
    std::vector<std::pair<DebugLines*, DebugGeometryDrawable*>> m_removed;
    std::vector<DebugGeometrySceneNode*> m_nodes; // owned by their scenes

    static DebugGeometryManager* s_global;
};
