/*
 * Shows one asset folder at a time as a set of buttons, with a breadcrumb trail for the way back
 * up. The folder read from disk is the root followed directly by the current path, so the root is
 * kept with a closing slash and the paths made here end in one too. Pressing a folder or its crumb
 * leads to setPath, which rebuilds the trail and then the items. Pressing a separator opens a
 * popup of folders instead, and choosing one ends in setPath as well.
 */
#include <editor/assetbrowser.h>

#include <base/directory.h>

#include <gui/button.h>
#include <gui/font.h>
#include <gui/label.h>
#include <gui/root.h>
#include <gui/skin.h>
#include <gui/widget.h>
#include <gui/window.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace editor {

namespace {

// getKind returns these values, or -1 for an extension that m_kinds does not hold.
enum Kind { FOLDER = 0, IMAGE = 1, SHADER = 2, MODEL = 3, MATERIAL = 4, TEXT = 5 };

// The icon a kind shows; null keeps the template's.
const char* iconOf(int kind) {
    switch (kind) {
    case FOLDER: return "folder";
    case MODEL: return "cube";
    case TEXT: return "page";
    default: return nullptr;
    }
}

// Widens an entry whose name is wider than its caption part, keeping its icon centred.
void fitName(gui::Button* item) {
    gui::Widget* text = item->findPart("_text");
    gui::Label* label = gui::Widget::cast<gui::Label>(text);
    const gui::Skin* skin = text ? text->getSkin() : nullptr;
    if (!label || !label->getCaption() || !skin || !skin->font) return;
    const int size = label->getFontSize() ? label->getFontSize() : skin->getFontSize();
    // The offset counts on both sides: a caption 90 wide with an offset of 4 needs 98, so a text
    // part of 80 makes the button grow by 18.
    const int wanted =
        skin->font->getTextSize(label->getCaption(), size).x + 2 * std::abs(skin->getState(0).textOffset.x);
    const int grow = wanted - text->getSize().x;
    if (grow > 0) item->setSize(item->getSize().x + grow, item->getSize().y);
    if (gui::Widget* icon = item->findPart("_icon"))
        icon->setPosition((item->getSize().x - icon->getSize().x) / 2, icon->getPosition().y);
}

} // namespace

AssetBrowser::AssetBrowser(gui::Widget* window)
    : m_window(window), m_breadcrumbs(window ? window->findWidget("breadcrumbs") : nullptr),
      m_items(window ? window->findWidget("items") : nullptr) {
    static const std::pair<const char*, int> kinds[] = {
        {"png", IMAGE}, {"dds", IMAGE},    {"glsl", SHADER}, {"vert", SHADER}, {"frag", SHADER},
        {"bm", MODEL},  {"mat", MATERIAL}, {"ini", TEXT},    {"def", TEXT},    {"xml", TEXT},
    };
    for (const auto& [extension, kind] : kinds) m_kinds[extension] = kind;
}

void AssetBrowser::setVisible(bool visible) {
    if (!m_window) return;
    m_window->setVisible(visible);
    // The first showing lists the root folder; once a path has been set, hiding and showing again
    // keeps the place.
    if (visible && !m_pathSet && (!m_items || m_items->getChildCount() == 0)) setPath(nullptr);
}

bool AssetBrowser::isVisible() const {
    return m_window && m_window->isVisible();
}

int AssetBrowser::getKind(const char* extension) const {
    return m_kinds.get(extension ? extension : "", -1);
}

void AssetBrowser::setRoot(const char* text) {
    std::string root = text && *text ? text : "./";
    // refreshItems and pressedCrumb join root and path without a separator, so assets becomes
    // assets/ here.
    if (root.back() != '/') root += '/';
    m_root = root.c_str();
    refreshItems();
}

void AssetBrowser::addCrumb(const char* caption) {
    gui::Button* crumb = m_breadcrumbs->createChild<gui::Button>("breadcrumb");
    if (!crumb) return;
    crumb->setCaption(caption);
    crumb->eventPressed.bind(this, &AssetBrowser::pressedCrumb);
}

void AssetBrowser::setPath(const char* text) {
    if (!text) text = "";
    if (text[0] == '.' && text[1] == '/') text += 2;
    const std::string path = text; // text may point into m_path
    m_path = path.c_str();
    m_pathSet = true;
    if (m_breadcrumbs) {
        m_breadcrumbs->clear();
        // Captions alternate from here on: Root at 0, separators at odd indexes, folder names at
        // even ones. For a/b/ that gives Root > a > b, and crumbPath and pressedCrumb depend on
        // this order.
        addCrumb("Root");
        size_t start = 0;
        for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
            addCrumb(">");
            addCrumb(path.substr(start, slash - start).c_str());
        }
        // Only a path without a closing slash has text left here; for a/b/ start is 4, the whole
        // length.
        if (start < path.size()) {
            addCrumb(">");
            addCrumb(path.c_str() + start);
        }
    }
    refreshItems();
}

void AssetBrowser::refreshItems() {
    if (!m_items) return;
    m_items->clear();
    char folder[1024];
    const int n = snprintf(folder, sizeof folder, "%s%s", m_root.c_str(), m_path.c_str());
    // A cut-off path could name a different folder, so the list stays empty instead.
    if (n < 0 || n >= static_cast<int>(sizeof folder)) return;
    const std::string base = m_path.c_str();
    base::Directory directory(folder);
    for (const base::Directory::Entry& entry : directory) {
        if (entry.name.empty() || entry.name[0] == '.') continue;
        int kind = FOLDER;
        if (!entry.folder) {
            const size_t dot = entry.name.find('.');
            kind = getKind(dot == std::string::npos ? "" : entry.name.c_str() + dot + 1);
        }
        gui::Button* item = m_items->createChild<gui::Button>("asset");
        if (!item) return;
        if (entry.folder) {
            // The handler holds its own copy of the path, since the directory entry is gone by the
            // time the button is pressed.
            const std::string path = base + entry.name + "/";
            item->eventPressed.bind([this, path](gui::Button*) { setPath(path.c_str()); });
        }
        item->setCaption(entry.name.c_str());
        fitName(item);
        if (const char* icon = iconOf(kind)) item->setIcon(icon);
    }
}

// Joins the folder names at even indexes below end and skips Root at 0. In Root > a > b, an end of
// 3 gives a/ and 5 gives a/b/.
gui::String AssetBrowser::crumbPath(int end) const {
    std::string path;
    for (int i = 2; i < end; i += 2) {
        const gui::Button* crumb = m_breadcrumbs->getWidget<gui::Button>(static_cast<unsigned>(i));
        if (!crumb) break;
        path += crumb->getCaption() ? crumb->getCaption() : "";
        path += '/';
    }
    return gui::String(path.c_str());
}

void AssetBrowser::pressedCrumb(gui::Button* crumb) {
    if (!crumb || !m_breadcrumbs) return;
    const int i = crumb->getIndex();
    if (i <= 0) {
        setPath("");
        return;
    }
    if (i % 2 == 0) {
        // One past the crumb's own index, so that its folder is part of the path.
        const gui::String path = crumbPath(i + 1);
        setPath(path.c_str());
        return;
    }

    // An odd index is a separator, and its popup lists the folders inside the crumb to its left:
    // separator 3 in Root > a > b lists those of a/.
    gui::Root* root = m_window->getRoot();
    if (!root) return;
    if (!m_popup) {
        m_popup = new gui::Popup(Rect(0, 0, 100, 10), root->getSkin("panel"));
        m_popup->setVisible(false);
        root->getRootWidget()->add(m_popup);
    }
    m_popup->clear();
    m_popup->setSize(100, 10);
    const std::string base = crumbPath(i).c_str();
    char folder[1024];
    const int n = snprintf(folder, sizeof folder, "%s%s", m_root.c_str(), base.c_str());
    if (n >= 0 && n < static_cast<int>(sizeof folder)) {
        base::Directory directory(folder);
        for (const base::Directory::Entry& entry : directory) {
            if (!entry.folder || entry.name.empty() || entry.name[0] == '.') continue;
            const std::string path = base + entry.name + "/";
            Delegate<void(gui::Button*)> open;
            open.bind([this, path](gui::Button*) {
                setPath(path.c_str());
                if (m_items) m_items->setFocus();
            });
            m_popup->addItem(root, "breadcrumb", nullptr, entry.name.c_str(), open);
        }
    }
    m_popup->show(crumb, 3);
}

} // namespace editor
