#pragma once

// The scene graph: nodes with a local position, orientation and scale, a world matrix derived
// from the parent's (world = parent world · translation · rotation · scale), a visible flag
// that hides the whole subtree, owned children and attached (not owned) drawables. The scene
// derives only the world matrices that changed, parents before children, through one update
// list per depth. Main thread only.

#include <base/matrix.h>
#include <base/vec.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace base {

class Drawable;
class RenderQueue;
class Scene;

// A range over a node's children or drawables, for range loops; elements come out as T*.
template <class T, class Stored = T*>
class ItemRange {
public:
    class Iterator {
    public:
        explicit Iterator(const Stored* p) : m_p(p) {}
        T* operator*() const { return get(*m_p); }
        Iterator& operator++() {
            ++m_p;
            return *this;
        }
        bool operator==(const Iterator& o) const { return m_p == o.m_p; }
        bool operator!=(const Iterator& o) const { return m_p != o.m_p; }

    private:
        static T* get(T* p) { return p; }
        static T* get(const std::unique_ptr<T>& p) { return p.get(); }
        const Stored* m_p;
    };

    ItemRange(const Stored* begin, const Stored* end) : m_begin(begin), m_end(end) {}
    Iterator begin() const { return Iterator(m_begin); }
    Iterator end() const { return Iterator(m_end); }
    size_t size() const { return static_cast<size_t>(m_end - m_begin); }

private:
    const Stored* m_begin;
    const Stored* m_end;
};

class SceneNode {
public:
    using ChildRange = ItemRange<SceneNode, std::unique_ptr<SceneNode>>;
    using DrawableRange = ItemRange<Drawable>;

    explicit SceneNode(const char* name = nullptr);
    SceneNode(const SceneNode&) = delete;
    SceneNode& operator=(const SceneNode&) = delete;
    // Leaves the parent and deletes the children; the drawables are not deleted.
    virtual ~SceneNode();

    // Marks the world matrix out of date and queues the node in its scene.
    virtual void changed();
    // Called on a node just put under a parent, and on a node just taken from it.
    virtual void attached();
    virtual void detached();
    // Writes translation · rotation · scale into out, which holds the identity.
    virtual void getLocalTransform(Matrix& out);

    void setName(const char* name);
    // "" when there is none.
    const char* getName() const { return m_name ? m_name.get() : ""; }

    SceneNode* getParent() const { return m_parent; }
    Scene* getScene() const { return m_scene; }
    size_t getDepth() const { return m_depth; }
    SceneNode* getChild(size_t i) const { return i < m_children.size() ? m_children[i].get() : nullptr; }
    size_t getChildCount() const { return m_children.size(); }
    ChildRange getChildren() const {
        return ChildRange(m_children.data(), m_children.data() + m_children.size());
    }
    // Takes ownership; a child of another node leaves that one first.
    void addChild(SceneNode* child);
    // Gives ownership back to the caller; false when it is not a child. The last child takes
    // its place.
    bool removeChild(SceneNode* child);
    bool removeFromParent();
    // First child of that name; unnamed children never match.
    SceneNode* findChild(const char* name) const;
    // A new child with that name and position.
    SceneNode* createChild(const char* name, const vec3& position = vec3());

    // The drawable is then drawn with this node's world matrix.
    void addDrawable(Drawable* drawable);
    // The drawable gets its own identity matrix back.
    void removeDrawable(Drawable* drawable);
    // Deletes the drawables (first the children's when recursive).
    void deleteDrawables(bool recursive);
    bool hasDrawable(const Drawable* drawable) const;
    Drawable* getDrawable(size_t i) const { return i < m_drawables.size() ? m_drawables[i] : nullptr; }
    size_t getDrawableCount() const { return m_drawables.size(); }
    DrawableRange getDrawables() const {
        return DrawableRange(m_drawables.data(), m_drawables.data() + m_drawables.size());
    }

    // Writing through these does not mark the node changed.
    vec3& getPosition() { return m_position; }
    Quaternion& getOrientation() { return m_orientation; }
    vec3& getScale() { return m_scale; }
    const vec3& getPosition() const { return m_position; }
    const Quaternion& getOrientation() const { return m_orientation; }
    const vec3& getScale() const { return m_scale; }
    void setPosition(const vec3& p);
    void setOrientation(const Quaternion& q);
    void setScale(const vec3& s);
    void setScale(float s);
    void setTransform(const vec3& p, const Quaternion& q);
    void setTransform(const vec3& p, const Quaternion& q, const vec3& s);
    // Position and orientation from the matrix; the scale stays.
    void setTransform(const Matrix& m);
    void move(const vec3& v);
    // Along the node's own axes.
    void moveLocal(const vec3& v);
    // About the node's own axes.
    void rotate(const Quaternion& r);

    void setVisible(bool visible) { m_visible = visible; }
    bool isVisible() const { return m_visible; }
    // True when no ancestor is hidden.
    bool areParentsVisible() const;

    // The world matrix as last derived.
    const Matrix& getTransform() const { return m_world; }
    // The world matrix brought up to date through the dirty ancestors.
    const Matrix& getDerivedTransform();

    enum Flags : uint8_t { DIRTY = 1, QUEUED = 2 };
    bool isDirty() const { return m_flags & DIRTY; }
    bool isQueued() const { return m_flags & QUEUED; }

protected:
    vec3 m_position;
    Quaternion m_orientation;
    vec3 m_scale{1, 1, 1};
    Matrix m_world;
    size_t m_depth = 0;
    bool m_visible = true;
    std::unique_ptr<char[]> m_name;
    Scene* m_scene = nullptr;
    SceneNode* m_parent = nullptr;
    std::vector<std::unique_ptr<SceneNode>> m_children;
    std::vector<Drawable*> m_drawables;
    uint8_t m_flags = 0;

private:
    friend class Scene;
    void deleteChildren(bool alsoDrawables);
};

class Scene {
public:
    Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    // Deletes the tree; drawables are not deleted.
    ~Scene();

    SceneNode* getRoot() const { return m_root.get(); }
    // Takes ownership; returns the node.
    SceneNode* addNode(SceneNode* node);

    // Derives every world matrix that changed since the last update.
    void update();
    // Adds every visible drawable of every visible node to its queue, breadth-first.
    void collect(RenderQueue& queues);

    void enqueue(SceneNode* node);
    void removeFromUpdateList(SceneNode* node);
    // Grows the lists to depth + 4 when the node's depth has none.
    void reserveDepth(SceneNode* node);
    size_t getUpdateListCount() const { return m_lists.size(); }
    const std::vector<SceneNode*>& getUpdateList(size_t depth) const { return m_lists[depth]; }

private:
    std::unique_ptr<SceneNode> m_root;
    std::vector<std::vector<SceneNode*>> m_lists;
    std::vector<SceneNode*> m_work; // scratch of collect
};

} // namespace base
