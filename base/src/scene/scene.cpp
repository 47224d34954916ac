/*
 * Keeps a tree of nodes whose world matrices are worked out lazily. A change marks a node dirty
 * and queues it with its scene in a list for its depth; the update goes through the lists from the
 * root down, so a parent's matrix is ready before its children's. Deriving a node marks its
 * children in turn, which carries the change down the tree. Collecting then walks the visible
 * nodes and puts their drawables into render queues. Parents own their children, while drawables
 * are deleted only on request.
 */
#include <base/drawable.h>
#include <base/renderqueue.h>
#include <base/scene.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace base {

namespace {

std::unique_ptr<char[]> copyName(const char* name) {
    if (!name) return nullptr;
    const size_t n = std::strlen(name) + 1;
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), name, n);
    return copy;
}

} // namespace

SceneNode::SceneNode(const char* name) : m_name(copyName(name)) {}

// Leaving the parent comes first, while the node can still be found in the parent's list and the
// scene's update lists. Children are deleted with the node, but drawables are not.
SceneNode::~SceneNode() {
    removeFromParent();
    deleteChildren(false);
}

void SceneNode::deleteChildren(bool alsoDrawables) {
    if (alsoDrawables) deleteDrawables(true);
    // A child being deleted must not search this list.
    for (std::unique_ptr<SceneNode>& child : m_children) child->m_parent = nullptr;
    m_children.clear();
}

void SceneNode::setName(const char* name) {
    m_name = copyName(name);
}

// Only the step from clean to dirty queues the node, so repeated changes cost one entry. Outside a
// scene just the flag is set, and attached queues the node later.
void SceneNode::changed() {
    if (!(m_flags & DIRTY) && m_scene) m_scene->enqueue(this);
    m_flags |= DIRTY;
}

// Takes scene and depth from the parent, then passes them down the subtree.
void SceneNode::attached() {
    m_scene = m_parent->m_scene;
    m_depth = m_parent->m_depth + 1;
    for (std::unique_ptr<SceneNode>& child : m_children) child->attached();
    // The list for this depth has to exist before changed queues the node, as enqueue indexes it
    // without a check.
    if (m_scene) m_scene->reserveDepth(this);
    // A node changed outside a scene is dirty but not queued; with the flag left set, changed
    // would not queue it.
    m_flags &= ~DIRTY;
    changed();
}

// Needs the old scene and depth to find the queued entries, so removeChild resets the depth only
// afterwards.
void SceneNode::detached() {
    if (m_scene && (m_flags & QUEUED)) m_scene->removeFromUpdateList(this);
    for (std::unique_ptr<SceneNode>& child : m_children) child->detached();
    m_scene = nullptr;
}

void SceneNode::getLocalTransform(Matrix& out) {
    const Quaternion& q = m_orientation;
    // Dividing by the squared length lets a quaternion of any length but zero work. With w and z
    // both 1, s is 1, so m[0] is 0 and m[1] is 1 at unit scale: a quarter turn taking x to y.
    const float s = 2 / (q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    float* m = out.m;
    m[0] = (1 - s * (q.y * q.y + q.z * q.z)) * m_scale.x;
    m[1] = s * (q.x * q.y + q.w * q.z) * m_scale.x;
    m[2] = s * (q.x * q.z - q.w * q.y) * m_scale.x;
    m[3] = 0;
    m[4] = s * (q.x * q.y - q.w * q.z) * m_scale.y;
    m[5] = (1 - s * (q.x * q.x + q.z * q.z)) * m_scale.y;
    m[6] = s * (q.y * q.z + q.w * q.x) * m_scale.y;
    m[7] = 0;
    m[8] = s * (q.x * q.z + q.w * q.y) * m_scale.z;
    m[9] = s * (q.y * q.z - q.w * q.x) * m_scale.z;
    m[10] = (1 - s * (q.x * q.x + q.y * q.y)) * m_scale.z;
    m[11] = 0;
    m[12] = m_position.x;
    m[13] = m_position.y;
    m[14] = m_position.z;
}

// Takes ownership of the child. One that has another parent is removed from it first, so it never
// has two owners.
void SceneNode::addChild(SceneNode* child) {
    if (!child || child == this || child->m_parent == this) return;
    if (child->m_parent) child->m_parent->removeChild(child);
    m_children.emplace_back(child);
    child->m_parent = this;
    child->attached();
}

bool SceneNode::removeChild(SceneNode* child) {
    auto it = std::find_if(m_children.begin(), m_children.end(),
                           [child](const std::unique_ptr<SceneNode>& c) { return c.get() == child; });
    if (it == m_children.end()) return false;
    // Without the release, the assignment below would delete the child. The last child then fills
    // the gap, so the order of children is not kept.
    it->release(); // ownership goes back to the caller
    *it = std::move(m_children.back());
    m_children.pop_back();
    child->detached();
    child->m_depth = 0;
    child->m_parent = nullptr;
    child->m_scene = nullptr;
    return true;
}

bool SceneNode::removeFromParent() {
    return m_parent ? m_parent->removeChild(this) : false;
}

// Searches direct children only; a node without a name is never matched.
SceneNode* SceneNode::findChild(const char* name) const {
    if (!name) return nullptr;
    for (const std::unique_ptr<SceneNode>& child : m_children)
        if (child->m_name && std::strcmp(child->m_name.get(), name) == 0) return child.get();
    return nullptr;
}

SceneNode* SceneNode::createChild(const char* name, const vec3& position) {
    SceneNode* child = new SceneNode(name);
    child->m_position = position;
    child->changed();
    addChild(child);
    return child;
}

// Passes the address of this node's world matrix, so the drawable must be removed or deleted
// before the node goes.
void SceneNode::addDrawable(Drawable* drawable) {
    m_drawables.push_back(drawable);
    drawable->setTransform(&m_world);
}

void SceneNode::removeDrawable(Drawable* drawable) {
    auto it = std::find(m_drawables.begin(), m_drawables.end(), drawable);
    if (it == m_drawables.end()) return;
    *it = m_drawables.back();
    m_drawables.pop_back();
    drawable->setTransform(nullptr);
}

// Deletes the drawables themselves, so each may belong to one node only.
void SceneNode::deleteDrawables(bool recursive) {
    if (recursive)
        for (std::unique_ptr<SceneNode>& child : m_children) child->deleteDrawables(true);
    for (Drawable* d : m_drawables) delete d;
    m_drawables.clear();
}

bool SceneNode::hasDrawable(const Drawable* drawable) const {
    return std::find(m_drawables.begin(), m_drawables.end(), drawable) != m_drawables.end();
}

void SceneNode::setPosition(const vec3& p) {
    m_position = p;
    changed();
}

void SceneNode::setOrientation(const Quaternion& q) {
    m_orientation = q;
    changed();
}

void SceneNode::setScale(const vec3& s) {
    m_scale = s;
    changed();
}

void SceneNode::setScale(float s) {
    m_scale.set(s, s, s);
    changed();
}

void SceneNode::setTransform(const vec3& p, const Quaternion& q) {
    m_position = p;
    m_orientation = q;
    changed();
}

void SceneNode::setTransform(const vec3& p, const Quaternion& q, const vec3& s) {
    m_position = p;
    m_orientation = q;
    m_scale = s;
    changed();
}

// Only translation and orientation are taken; the node keeps the scale it had.
void SceneNode::setTransform(const Matrix& m) {
    m_position.set(m.m[12], m.m[13], m.m[14]);
    m_orientation.fromMatrix(m);
    changed();
}

void SceneNode::move(const vec3& v) {
    m_position += v;
    changed();
}

// The step is turned by the orientation but not scaled: after a quarter turn taking x to y, a move
// along x goes along y.
void SceneNode::moveLocal(const vec3& v) {
    m_position += m_orientation * v;
    changed();
}

// Multiplying on the right turns the node about its own axes, not its parent's.
void SceneNode::rotate(const Quaternion& r) {
    m_orientation = m_orientation * r;
    changed();
}

// The node's own flag is not looked at, only those above it.
bool SceneNode::areParentsVisible() const {
    for (const SceneNode* p = m_parent; p; p = p->m_parent)
        if (!p->m_visible) return false;
    return true;
}

// Brings a dirty node up to date before the next update, deriving its parent first. Without a
// parent, as for the root between updates, the stored matrix is returned as it is.
const Matrix& SceneNode::getDerivedTransform() {
    if (!(m_flags & DIRTY) || !m_parent) return m_world;
    const Matrix& parent = m_parent->getDerivedTransform();
    Matrix local;
    getLocalTransform(local);
    m_world = parent * local;
    m_flags &= ~DIRTY; // stays queued; the update skips it
    for (std::unique_ptr<SceneNode>& child : m_children) child->changed();
    return m_world;
}

Scene::Scene() : m_root(std::make_unique<SceneNode>("SceneRoot")), m_lists(4) {
    // The lists exist from the start, so that the root can be marked changed at any time.
    m_root->m_scene = this;
}

Scene::~Scene() {
    m_root.reset();
}

// The scene takes ownership of the node through its root.
SceneNode* Scene::addNode(SceneNode* node) {
    m_root->addChild(node);
    return node;
}

// The node's depth must already have a list, which reserveDepth sees to when a node is attached.
void Scene::enqueue(SceneNode* node) {
    m_lists[node->m_depth].push_back(node);
    node->m_flags |= SceneNode::QUEUED;
}

void Scene::removeFromUpdateList(SceneNode* node) {
    if (!(node->m_flags & SceneNode::QUEUED)) return;
    node->m_flags &= ~SceneNode::QUEUED;
    if (node->m_depth >= m_lists.size()) return;
    // A node derived on demand and changed again sits in its list twice: every entry goes.
    std::vector<SceneNode*>& list = m_lists[node->m_depth];
    for (size_t i = 0; i < list.size();) {
        if (list[i] == node) {
            list[i] = list.back();
            list.pop_back();
        } else {
            ++i;
        }
    }
}

void Scene::reserveDepth(SceneNode* node) {
    // Grows a few levels at a time: a node at depth 4 with four lists brings them to 8.
    if (node->m_depth >= m_lists.size()) m_lists.resize(node->m_depth + 4);
}

void Scene::update() {
    static SceneNode parent; // stands above the root, so the root is derived like any node
    m_root->m_parent = &parent;
    Matrix local;
    const size_t count = m_lists.size();
    for (size_t d = 0; d < count; ++d) {
        const size_t end = m_lists[d].size();
        for (size_t i = 0; i < end; ++i) {
            SceneNode* node = m_lists[d][i];
            // Clean entries were derived on demand or met earlier in this list.
            if (!(node->m_flags & SceneNode::DIRTY)) continue;
            node->getLocalTransform(local);
            node->m_world = node->m_parent->m_world * local;
            node->m_flags &= ~(SceneNode::DIRTY | SceneNode::QUEUED);
            // Children land in the list one level deeper, which this loop has yet to reach, so one
            // update carries a change down to the leaves.
            for (std::unique_ptr<SceneNode>& child : node->m_children) child->changed();
        }
        // Entries a derived node's own code queued at this depth meanwhile wait for the next
        // update instead of being dropped with their queued bit set.
        std::vector<SceneNode*>& list = m_lists[d];
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(end));
    }
    // Outside the update the root has no parent, which getDerivedTransform and removeFromParent
    // test for.
    m_root->m_parent = nullptr;
}

// Adds to the queues without clearing them, so the caller does that between frames.
void Scene::collect(RenderQueue& queues) {
    m_work.clear();
    m_work.push_back(m_root.get());
    // The list grows during the walk, so it is read by index; iterators would not survive
    // push_back. A hidden node is skipped before its children are added, which hides its whole
    // subtree.
    for (size_t i = 0; i < m_work.size(); ++i) {
        const SceneNode* node = m_work[i];
        if (!node->m_visible) continue;
        for (Drawable* d : node->m_drawables)
            if (d->isVisible()) queues.add(d, d->getQueue());
        for (const std::unique_ptr<SceneNode>& child : node->m_children) m_work.push_back(child.get());
    }
}

} // namespace base
