#pragma once

// The game's model extensions: a tree of named attachment points ("layout" elements), how an
// animation is used ("animation" elements: idle or move) and the cached animation bank of a
// model, which is built by the objects and never read from a file.

#include <base/matrix.h>
#include <base/model.h>
#include <base/vec.h>

#include <memory>
#include <vector>

namespace base {
class AnimationBank;
class XMLElement;
} // namespace base

class AnimationBankExtension : public base::ModelExtension {
public:
    // Takes ownership of the bank.
    explicit AnimationBankExtension(base::AnimationBank* bank);
    ~AnimationBankExtension() override;
    static int staticType() { return 0; }
    int getType() const override { return staticType(); }
    base::AnimationBank* getBank() const { return m_bank.get(); }

private:
    std::unique_ptr<base::AnimationBank> m_bank;
};

class AnimationPropertyExtension : public base::ModelExtension {
public:
    enum Kind { NONE = 0, IDLE = 1, MOVE = 2 };
    // Reads "name" (at most 63 characters kept) and "properties"/"type".
    explicit AnimationPropertyExtension(const base::XMLElement* element);
    static int staticType() { return 1; }
    int getType() const override { return staticType(); }
    const char* getName() const { return m_name; }
    int getKind() const { return m_kind; }

private:
    char m_name[64];
    int m_kind = NONE;
};

class LayoutExtension : public base::ModelExtension {
public:
    enum NodeType { NONE = 0, MESH = 1, INSTANCE = 2, SHAPE = 3 };
    struct Node {
        int type = NONE;
        std::unique_ptr<char[]> name;   // null when empty
        std::unique_ptr<char[]> bone;   // null when empty
        std::unique_ptr<char[]> target; // the "mesh", "shape" or "instance" value
        vec3 position;
        Quaternion orientation;
        vec3 scale{1, 1, 1};
        int index = -1;         // in getNodes()
        Node* parent = nullptr; // the root for top-level entries
        std::vector<Node*> children;
    };

    // Each child element, whatever its name, is one entry; nested elements are its children.
    explicit LayoutExtension(const base::XMLElement* element);
    ~LayoutExtension() override;
    static int staticType() { return 2; }
    int getType() const override { return staticType(); }

    // The synthetic root whose children are the top-level entries; null without entries.
    const Node* getTree() const { return m_tree.get(); }
    // Every entry in document order, a parent before its children.
    const std::vector<std::unique_ptr<Node>>& getNodes() const { return m_nodes; }

private:
    // Nesting is bounded by the XML reader's depth limit.
    void readChildren(Node* parent, const base::XMLElement* element);

    std::unique_ptr<Node> m_tree;
    std::vector<std::unique_ptr<Node>> m_nodes;
};

base::ModelExtension* LayoutExtensionFactory(const base::XMLElement* element);
base::ModelExtension* AnimationPropertyExtensionFactory(const base::XMLElement* element);
// Registers the "layout" and "animation" readers with the model reader; once per process,
// however often it is called. Main thread only.
void registerModelExtensions();
