#pragma once

// An editor window: drives one widget of the editor's GUI root and is told when the editor
// opens, closes or updates.

namespace editor {

class SceneEditor;

class EditorComponent {
public:
    EditorComponent() = default;
    EditorComponent(const EditorComponent&) = delete;
    EditorComponent& operator=(const EditorComponent&) = delete;
    virtual ~EditorComponent() = default;

    // Every frame while the editor is on, visible or not.
    virtual void update() {}
    virtual void setVisible(bool visible) = 0;
    virtual bool isVisible() const = 0;
    // After shown, when the window's button shows it or the editor opens with it visible.
    virtual void refresh() {}
    virtual void shown() {}
    // On every component when the editor is switched off.
    virtual void editorClosed() {}

    SceneEditor* getEditor() const { return m_editor; }

private:
    friend class SceneEditor;
    SceneEditor* m_editor = nullptr; // not owned
};

} // namespace editor
