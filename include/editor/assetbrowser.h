#pragma once

// The editor window that lists the data folder: breadcrumb buttons for the current folder
// ("Root", then ">" and each folder name), one button per entry with an icon by file kind,
// and a pop-up of the sub-folders behind each ">". It only browses.

#include <editor/editorcomponent.h>

#include <base/hashmap.h>

#include <gui/any.h>

namespace gui {
class Button;
class Popup;
class Widget;
} // namespace gui

namespace editor {

class AssetBrowser : public EditorComponent {
public:
    explicit AssetBrowser(gui::Widget* window);

    void setVisible(bool visible) override;
    bool isVisible() const override;

    // The folder browsed; empty is "./"; a "/" is appended when missing.
    void setRoot(const char* text);
    // The folder shown, relative to the root; "./" in front is dropped.
    void setPath(const char* text);
    void refreshItems();
    void pressedCrumb(gui::Button* crumb);

    const char* getRoot() const { return m_root.c_str(); }
    const char* getPath() const { return m_path.c_str(); }
    // The kind of an entry's extension, -1 when none is known.
    int getKind(const char* extension) const;
    // The sub-folder pop-up, made on the first ">" press; null before.
    gui::Popup* getPopup() const { return m_popup; }

private:
    void addCrumb(const char* caption);
    // The folder of the crumbs before index `end`, each followed by "/".
    gui::String crumbPath(int end) const;

    gui::String m_root = "data/";
    gui::String m_path;
    base::HashMap<int> m_kinds{8};
    gui::Widget* m_window;         // not owned
    gui::Widget* m_breadcrumbs;    // not owned
    gui::Widget* m_items;          // not owned
    gui::Popup* m_popup = nullptr; // not owned: a child of the root widget from its making on
    bool m_pathSet = false;
};

} // namespace editor
