#pragma once

// Handlers that describe scene nodes and drawables to the layout viewer (name, icon and
// visibility in the tree; property panels in the details pane), their registries, and the
// panel builder they fill the details with.

#include <base/matrix.h>
#include <base/vec.h>

#include <vector>

namespace base {
class Drawable;
class Material;
class SceneNode;
} // namespace base

namespace gui {
class Label;
class Widget;
} // namespace gui

namespace editor {

// Wraps the panel being filled; widgets come from the editor's templates.
class LayoutProperties {
public:
    explicit LayoutProperties(gui::Widget* panel) : m_panel(panel) {}

    gui::Widget* getPanel() const { return m_panel; }
    void add(gui::Widget* widget);
    // Font size 0 keeps the template's.
    gui::Label* addLabel(const char* text, int fontSize = 0);
    // The collapsible pane of that name, made when the panel has none.
    LayoutProperties addCategory(const char* name);
    LayoutProperties addRow();
    // Spin boxes p1-p3, o1-o4 and s1-s3 that write straight into the node.
    void addTransform(base::SceneNode* node);
    void addMaterial(base::Material* material);

private:
    gui::Widget* m_panel; // not owned
};

class SceneNodeType {
public:
    SceneNodeType() = default;
    SceneNodeType(const SceneNodeType&) = delete;
    SceneNodeType& operator=(const SceneNodeType&) = delete;
    virtual ~SceneNodeType() = default;

    virtual bool accepts(base::SceneNode* node) const;
    virtual void describe(base::SceneNode* node, const char*& name, int& icon, bool& visible) const;
    virtual void setVisible(base::SceneNode* node, bool visible) const;
    virtual void buildPanel(LayoutProperties& properties, base::SceneNode* node);
    // Writes the node's transform into the spin boxes when it changed, except a focused one.
    virtual void updatePanel(gui::Widget* panel);
    virtual bool listDrawables() const { return true; }
    virtual bool listChildren() const { return true; }

protected:
    base::SceneNode* m_node = nullptr; // not owned
    vec3 m_lastPosition;
    vec3 m_lastScale;
    Quaternion m_lastOrientation;
};

class DrawableType {
public:
    DrawableType() = default;
    DrawableType(const DrawableType&) = delete;
    DrawableType& operator=(const DrawableType&) = delete;
    virtual ~DrawableType() = default;

    virtual bool accepts(base::Drawable* drawable) const;
    virtual void describe(base::Drawable* drawable, const char*& name, int& icon, bool& visible) const;
    virtual void setVisible(base::Drawable* drawable, bool visible) const;
    virtual void buildPanel(LayoutProperties& properties, base::SceneNode* node, base::Drawable* drawable);
};

class DrawableMeshType : public DrawableType {
public:
    bool accepts(base::Drawable* drawable) const override;
    void describe(base::Drawable* drawable, const char*& name, int& icon, bool& visible) const override;
    void buildPanel(LayoutProperties& properties, base::SceneNode* node, base::Drawable* drawable) override;
};

// Registries, searched in order: the first handler that accepts an object describes it.
SceneNodeType* findNodeType(base::SceneNode* node);
DrawableType* findDrawableType(base::Drawable* drawable);
// At the front, before the handlers registered so far. The registry does not own it.
void registerNodeType(SceneNodeType* type);
void registerDrawableType(DrawableType* type);
// The built-in handlers, once per run: the node handler; the mesh handler, then the general one.
void registerBuiltinTypes();

} // namespace editor
