/*
 * Builds the property panels of an editor for scene nodes and their drawables, and keeps the
 * transform fields in step with the node. Two registries hold type handlers, and the first one
 * whose accepts() agrees describes the object and fills its panel. LayoutProperties is a light
 * wrapper round a panel widget: its methods add labels, rows and named categories, and hand back
 * further wrappers that may hold null. Node handlers remember the node last given to buildPanel(),
 * so that call has to come before updatePanel(). Edits go the other way through callbacks on the
 * spin boxes, which write straight into the node.
 */
#include <editor/layoutproperties.h>

#include <base/drawablemesh.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/model.h>
#include <base/resources.h>
#include <base/scene.h>
#include <base/shader.h>
#include <base/skeleton.h>
#include <base/texture.h>

#include <gui/label.h>
#include <gui/layout.h>
#include <gui/panes.h>
#include <gui/root.h>
#include <gui/spinbox.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace editor {

namespace {

// A function-local static exists from its first use, so handlers can be registered during static
// initialisation of other files. The list holds plain pointers and never deletes them, so a
// handler must live as long as it may be looked up.
std::vector<SceneNodeType*>& nodeTypes() {
    static std::vector<SceneNodeType*> types;
    return types;
}

std::vector<DrawableType*>& drawableTypes() {
    static std::vector<DrawableType*> types;
    return types;
}

// A resource's name in its manager; "Unknown" when it has none, "None" without a resource.
template <class T>
const char* resourceName(base::ResourceManager<T> base::Resources::*manager, const T* resource) {
    // The member pointer selects which manager is searched, so one template serves materials,
    // shaders and textures.
    if (!resource) return "None";
    base::Resources* resources = base::Resources::getInstance();
    const char* name = resources ? (resources->*manager).getName(resource) : nullptr;
    return name && name[0] ? name : "Unknown";
}

// Neither argument may be null, because std::string cannot be built from a null pointer.
std::string joined(const char* a, const char* b) {
    return std::string(a) + b;
}

} // namespace

// Registries

SceneNodeType* findNodeType(base::SceneNode* node) {
    // List order decides when several handlers accept the same node. Null comes back when none
    // does, which includes an empty registry.
    for (SceneNodeType* t : nodeTypes())
        if (t->accepts(node)) return t;
    return nullptr;
}

DrawableType* findDrawableType(base::Drawable* drawable) {
    for (DrawableType* t : drawableTypes())
        if (t->accepts(drawable)) return t;
    return nullptr;
}

// New handlers go to the front, so the latest registration wins over earlier ones and over the
// catch-all. A null is ignored, but a repeated handler is stored again.
void registerNodeType(SceneNodeType* type) {
    if (type) nodeTypes().insert(nodeTypes().begin(), type);
}

void registerDrawableType(DrawableType* type) {
    if (type) drawableTypes().insert(drawableTypes().begin(), type);
}

// Appends instead of inserting at the front, so handlers registered earlier keep priority. Later
// calls do nothing.
void registerBuiltinTypes() {
    static bool done = false;
    if (done) return;
    done = true;
    static SceneNodeType node;
    static DrawableMeshType mesh;
    static DrawableType drawable;
    nodeTypes().push_back(&node);
    // The mesh handler has to precede the general one, which accepts every drawable and would
    // otherwise hide it.
    drawableTypes().push_back(&mesh);
    drawableTypes().push_back(&drawable);
}

// Panels

void LayoutProperties::add(gui::Widget* widget) {
    if (m_panel && widget) m_panel->add(widget);
}

// Returns null when there is no panel, no root or no label template. A font size of 0 keeps the
// size the template gives.
gui::Label* LayoutProperties::addLabel(const char* text, int fontSize) {
    if (!m_panel || !m_panel->getRoot()) return nullptr;
    gui::Label* label = m_panel->getRoot()->create<gui::Label>("label");
    if (!label) return nullptr;
    if (fontSize) label->setFontSize(fontSize);
    label->setCaption(text);
    label->setAutosize(true);
    m_panel->add(label);
    return label;
}

// Asking twice for the same name returns the existing pane, so separate callers can fill one
// category. On failure the wrapper holds a null panel, which turns further calls on it into
// no-ops.
LayoutProperties LayoutProperties::addCategory(const char* name) {
    if (!m_panel || !m_panel->getRoot()) return LayoutProperties(nullptr);
    for (gui::Widget* child : *m_panel) {
        if (gui::CollapsePane* pane = gui::Widget::cast<gui::CollapsePane>(child)) {
            const char* own = pane->getName();
            if (own && strcmp(own, name) == 0) return LayoutProperties(pane);
        }
    }
    gui::CollapsePane* pane = m_panel->getRoot()->create<gui::CollapsePane>("category", name);
    if (!pane) return LayoutProperties(nullptr);
    pane->setLayout(new gui::VerticalLayout(0, 0));
    pane->setAnchor("lr");
    pane->setAutosize(true);
    pane->setCaption(name);
    m_panel->add(pane);
    return LayoutProperties(pane);
}

// The row is constructed directly and not from a template, so unlike addCategory() this needs no
// root.
LayoutProperties LayoutProperties::addRow() {
    if (!m_panel) return LayoutProperties(nullptr);
    auto* row = new gui::Widget(Rect(0, 0, 100, 20), nullptr);
    row->setLayout(new gui::HorizontalLayout(0, 2));
    row->setAnchor("lr");
    row->setAutosize(true);
    m_panel->add(row);
    return LayoutProperties(row);
}

void LayoutProperties::addTransform(base::SceneNode* node) {
    LayoutProperties category = addCategory("Transform");
    gui::Widget* pane = category.getPanel();
    // A non-null pane also proves that m_panel and its root exist, so both are used below without
    // another check.
    if (!pane || !node) return;
    // Moves an existing widget named "gizmo" into this category instead of making a new one.
    if (gui::Widget* gizmo = m_panel->getWidget<gui::Widget>("gizmo")) {
        gizmo->removeFromParent();
        pane->add(gizmo);
        gizmo->setVisible(true);
    }
    struct RowInfo {
        const char* caption;
        char letter;
        float* values;
        int count;
    };
    // Each pointer addresses the first of several consecutive floats inside the node, so the boxes
    // edit its data in place. Orientation starts at w, which makes box o1 the w component.
    const RowInfo rows[] = {
        {"Position", 'p', &node->getPosition().x, 3},
        {"Orientation", 'o', &node->getOrientation().w, 4},
        {"Scale", 's', &node->getScale().x, 3},
    };
    gui::Root* root = m_panel->getRoot();
    for (const RowInfo& r : rows) {
        category.addLabel(r.caption, 12);
        auto* row = new gui::Widget(Rect(0, 0, 100, 20), nullptr);
        for (int i = 0; i < r.count; ++i) {
            // Yields names such as "p1" to "p3" and "o1" to "o4". updatePanel() finds the boxes by
            // these names, so both places must build them alike.
            const char name[3] = {r.letter, static_cast<char>('1' + i), 0};
            gui::SpinboxFloat* box = root->create<gui::SpinboxFloat>("spinboxf", name);
            if (!box) continue;
            float* component = r.values + i;
            // The value is filled in before the handler is bound, so this step cannot write back
            // to the node.
            box->setValue(*component, false);
            box->setAnchor("lr");
            // The callback keeps raw pointers to the node and to one of its floats, so the node
            // must outlive the box. changed() follows the write so that the node learns of the new
            // value.
            box->eventValueChanged.bind([node, component](gui::SpinboxFloat*, float value) {
                *component = value;
                node->changed();
            });
            row->add(box);
        }
        row->setLayout(new gui::HorizontalLayout(0, 2));
        row->setAnchor("lr");
        pane->add(row);
    }
}

// A null material still gets the line "Material: None" and then stops. Just the first scheme is
// listed.
void LayoutProperties::addMaterial(base::Material* material) {
    LayoutProperties category = addCategory("Material");
    if (!category.getPanel()) return;
    category.addLabel(joined("Material: ", resourceName(&base::Resources::materials, material)).c_str());
    base::MaterialScheme* scheme = material ? material->getScheme(0) : nullptr;
    if (!scheme) return;
    base::Shader* shader = scheme->getShader();
    category.addLabel(joined("Shader: ", resourceName(&base::Resources::shaders, shader)).c_str());
    if (scheme->getTextureCount() > 0) {
        category.addLabel("Textures", 12);
        // An empty texture slot shows as "None", so the list keeps one line per slot.
        for (int i = 0; i < scheme->getTextureCount(); ++i)
            category.addLabel(
                joined("  ", resourceName(&base::Resources::textures, scheme->getTexture(i))).c_str());
    }
    if (shader) {
        category.addLabel("Variables", 12);
        for (const base::Shader::Uniform& u : shader->getUniforms())
            category.addLabel(joined("  ", u.name).c_str());
    }
}

// Scene nodes

bool SceneNodeType::accepts(base::SceneNode*) const {
    return true;
}

// The name is whatever pointer the node returns, not a copy made here. The node must not be null.
void SceneNodeType::describe(base::SceneNode* node, const char*& name, int& icon, bool& visible) const {
    name = node->getName();
    icon = 0;
    visible = node->isVisible();
}

void SceneNodeType::setVisible(base::SceneNode* node, bool visible) const {
    node->setVisible(visible);
}

void SceneNodeType::buildPanel(LayoutProperties& properties, base::SceneNode* node) {
    // One handler object serves every node it accepts, so the latest call decides which node
    // updatePanel() follows. The pointer is not owned, and passing null stops the updates.
    m_node = node;
    if (node) {
        // Copies of the values about to be shown let updatePanel() detect later changes made
        // outside the panel.
        m_lastPosition = node->getPosition();
        m_lastOrientation = node->getOrientation();
        m_lastScale = node->getScale();
    }
    properties.addTransform(node);
}

void SceneNodeType::updatePanel(gui::Widget* panel) {
    if (!m_node || !panel || !panel->getRoot()) return;
    gui::Root* root = panel->getRoot();
    // Looks the boxes up by name through the whole root. A box with focus is skipped so that
    // typing is not overwritten.
    auto write = [root](char letter, const float* values, int count) {
        for (int i = 0; i < count; ++i) {
            const char name[3] = {letter, static_cast<char>('1' + i), 0};
            gui::SpinboxFloat* box = root->getWidget<gui::SpinboxFloat>(name);
            if (box && !box->hasFocus()) box->setValue(values[i], false);
        }
    };
    auto differs = [](const float* a, const float* b, int count) {
        for (int i = 0; i < count; ++i)
            if (a[i] != b[i]) return true;
        return false;
    };
    const vec3& p = m_node->getPosition();
    const Quaternion& o = m_node->getOrientation();
    const vec3& s = m_node->getScale();
    // One changed component rewrites its whole group: moving just y refreshes p1, p2 and p3, while
    // orientation and scale stay untouched.
    if (differs(&p.x, &m_lastPosition.x, 3)) {
        m_lastPosition = p;
        write('p', &p.x, 3);
    }
    if (differs(&o.w, &m_lastOrientation.w, 4)) {
        m_lastOrientation = o;
        write('o', &o.w, 4);
    }
    if (differs(&s.x, &m_lastScale.x, 3)) {
        m_lastScale = s;
        write('s', &s.x, 3);
    }
}

// Drawables

bool DrawableType::accepts(base::Drawable*) const {
    return true;
}

void DrawableType::describe(base::Drawable* drawable, const char*& name, int& icon, bool& visible) const {
    name = "Drawable";
    icon = 1;
    visible = drawable->isVisible();
}

void DrawableType::setVisible(base::Drawable* drawable, bool visible) const {
    drawable->setVisible(visible);
}

// The node is unused here; overrides can use it. A null drawable leads to "Material: None".
void DrawableType::buildPanel(LayoutProperties& properties, base::SceneNode*, base::Drawable* drawable) {
    properties.addMaterial(drawable ? drawable->getMaterial() : nullptr);
}

bool DrawableMeshType::accepts(base::Drawable* drawable) const {
    return dynamic_cast<base::DrawableMesh*>(drawable) != nullptr;
}

void DrawableMeshType::describe(base::Drawable* drawable, const char*& name, int& icon, bool& visible) const {
    DrawableType::describe(drawable, name, icon, visible);
    // The static cast relies on accepts() having confirmed the type, so call this for accepted
    // drawables alone.
    auto* d = static_cast<base::DrawableMesh*>(drawable);
    // The order matters: the null check comes first because the weight test reads the mesh, and an
    // instanced mesh with weights is reported as instanced.
    if (!d->getMesh())
        name = "Null Mesh";
    else if (d->getInstanceBuffer())
        name = "Instanced mesh";
    else if (d->getMesh()->getWeightsPerVertex() > 0)
        name = "Skinned Mesh";
    else
        name = "Mesh";
}

void DrawableMeshType::buildPanel(LayoutProperties& properties, base::SceneNode* node,
                                  base::Drawable* drawable) {
    // A drawable of another type gives null here, which skips the mesh details but still shows the
    // material section.
    auto* d = dynamic_cast<base::DrawableMesh*>(drawable);
    LayoutProperties category = properties.addCategory("Mesh");
    if (d && category.getPanel()) {
        const char* modelName = nullptr;
        const char* meshName = nullptr;
        if (base::Resources* resources = base::Resources::getInstance(); resources && d->getMesh()) {
            // A mesh does not name its model, so every loaded model is searched for the same mesh
            // pointer. The search ends at the first match with a name; without a match the panel
            // shows "Model: Unknown" and no mesh line.
            for (auto [name, model] : resources->models) {
                if (!model) continue;
                for (int i = 0; i < model->getMeshCount() && !meshName; ++i) {
                    if (model->getMesh(i) != d->getMesh()) continue;
                    modelName = name;
                    meshName = model->getMeshName(i);
                }
                if (meshName) break;
            }
        }
        category.addLabel(joined("Model: ", modelName && modelName[0] ? modelName : "Unknown").c_str());
        if (meshName) category.addLabel(joined("Mesh: ", meshName).c_str());
        if (d->getSkeleton() && d->getMesh()) {
            char text[64];
            snprintf(text, sizeof text, "Skin: %d weights", d->getMesh()->getWeightsPerVertex());
            category.addLabel(text);
            snprintf(text, sizeof text, "Skeleton: %u bones", d->getSkeleton()->getBoneCount());
            category.addLabel(text);
        }
    }
    // Runs last, and whatever happened above, so the material category is added after the mesh
    // one.
    DrawableType::buildPanel(properties, node, drawable);
}

} // namespace editor
