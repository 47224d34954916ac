#pragma once

// The scene window: the scene as a tree filtered by name, the selection's property panels and
// the gizmo that moves, rotates or scales the selected node. A sentinel child of the scene root
// tells it when the scene goes, so that it drops every pointer into it.

#include <editor/editorcomponent.h>

#include <memory>
#include <optional>
#include <set>

namespace base {
class Drawable;
class SceneNode;
} // namespace base

namespace gui {
class Button;
class Textbox;
class TreeNode;
class TreeView;
class Widget;
class Window;
} // namespace gui

namespace editor {

class DrawableType;
class Gizmo;
class GizmoMeshes;
class LayoutViewer;
class SceneNodeType;

// A row read back: from a drawable row, the drawable and the node of its parent row.
struct TreeItemInfo {
    explicit TreeItemInfo(const gui::TreeNode* row);
    base::SceneNode* node = nullptr;
    base::Drawable* drawable = nullptr;
    SceneNodeType* nodeType = nullptr;
    DrawableType* drawableType = nullptr;
};

class LayoutViewer : public EditorComponent {
public:
    explicit LayoutViewer(gui::Widget* window);
    ~LayoutViewer() override;

    void update() override;
    void setVisible(bool visible) override;
    bool isVisible() const override;
    void refresh() override;
    void shown() override;
    void editorClosed() override;

    void selectNode(base::SceneNode* node);
    void onSelectionChanged(gui::TreeView* tree, gui::TreeNode* row);
    void fillRow(gui::TreeNode* row, gui::Widget* widget);
    void onRowWidgetChanged(gui::TreeView* tree, gui::TreeNode* row, gui::Widget* widget);
    void onWindowClosed(gui::Window* window);
    void sceneDestroyed();

    void createGizmo();
    void removeGizmo();
    void setGizmoMode(int mode);
    void setGizmoSpace(int space);
    void setGizmoQueue(int queue);
    void setRootNode(base::SceneNode* node);

    gui::TreeView* getTree() const { return m_tree; }
    gui::Textbox* getFilter() const { return m_filter; }
    gui::Widget* getDetails() const { return m_details; }
    Gizmo* getGizmo() const { return m_gizmo.get(); }
    base::SceneNode* getSelectedNode() const { return m_selectedNode; }
    base::Drawable* getSelectedDrawable() const { return m_selectedDrawable; }

private:
    class Listener;

    base::SceneNode* sceneRoot() const;
    void buildTree(gui::TreeNode* row, base::SceneNode* node, const char* filter);
    bool nodeMatches(base::SceneNode* node, const char* filter) const;
    static bool drawableMatches(base::Drawable* drawable, const char* filter);
    // Puts the gizmo panel back as the details' only child, hidden.
    void resetDetails();
    // The editor's own drawables on the scene root (the gizmo): not part of the scene.
    bool isEditorDrawable(const base::Drawable* d) const;

    // The tree's view before a filter: its collapsed rows and scroll position.
    struct UnfilteredView {
        std::set<const void*> collapsed;
        int scroll = 0;
    };

    gui::Widget* m_window;                     // not owned
    gui::Widget* m_details = nullptr;          // not owned
    gui::Widget* m_gizmoPanel = nullptr;       // not owned
    gui::TreeView* m_tree = nullptr;           // not owned
    gui::Textbox* m_filter = nullptr;          // not owned
    gui::Button* m_clearFilter = nullptr;      // not owned
    base::SceneNode* m_selectedNode = nullptr; // not owned
    base::Drawable* m_selectedDrawable = nullptr;
    SceneNodeType* m_selectedType = nullptr; // not owned
    Listener* m_listener = nullptr;          // owned by the scene root
    unsigned m_lastChildCount = 0;
    std::unique_ptr<GizmoMeshes> m_gizmoMeshes; // every gizmo's, made with the first
    std::unique_ptr<Gizmo> m_gizmo;
    int m_gizmoQueue = 10;
    int m_lastMouseX = 0, m_lastMouseY = 0;
    int m_lastButtons = 0;
    std::optional<UnfilteredView> m_unfiltered; // while a filter holds
};

} // namespace editor
