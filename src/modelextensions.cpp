/*
 * Turns two kinds of XML element into model extensions: a tree of placed nodes, and the name and
 * kind of an animation. registerModelExtensions hands a factory for each to the model reader, so
 * it has to run before models are read for their elements to arrive here. A null element gives an
 * empty extension. The layout tree is built recursively, and one flat list owns the nodes below
 * its root.
 */
#include <base/animationbank.h>
#include <base/modelfile.h>
#include <base/xml.h>
#include <game/modelextensions.h>

#include <cstdio>
#include <cstring>

namespace {

// An owned copy; null for a null or empty text.
std::unique_ptr<char[]> copyText(const char* text) {
    if (!text || !*text) return nullptr;
    const size_t n = strlen(text) + 1;
    std::unique_ptr<char[]> out(new char[n]);
    memcpy(out.get(), text, n);
    return out;
}

} // namespace

AnimationBankExtension::AnimationBankExtension(base::AnimationBank* bank) : m_bank(bank) {}

AnimationBankExtension::~AnimationBankExtension() = default;

AnimationPropertyExtension::AnimationPropertyExtension(const base::XMLElement* element) {
    m_name[0] = 0;
    if (!element) return;
    snprintf(m_name, sizeof m_name, "%s", element->getAttribute("name", ""));
    // A missing type, or one other than move or idle, leaves m_kind as it was initialised.
    const char* type = element->getChild("properties").getAttribute("type", "");
    if (strcmp(type, "move") == 0)
        m_kind = MOVE;
    else if (strcmp(type, "idle") == 0)
        m_kind = IDLE;
}

LayoutExtension::LayoutExtension(const base::XMLElement* element) {
    if (!element) return;
    bool hasChildren = false;
    for (const base::XMLElement& e : *element)
        hasChildren = hasChildren || e.getKind() == base::XMLElement::ELEMENT;
    // Child nodes that are not elements make no layout: m_tree then stays null. Otherwise it is a
    // bare root that only holds the top-level nodes.
    if (!hasChildren) return;
    m_tree = std::make_unique<Node>();
    readChildren(m_tree.get(), element);
}

LayoutExtension::~LayoutExtension() = default;

void LayoutExtension::readChildren(Node* parent, const base::XMLElement* element) {
    for (const base::XMLElement& e : *element) {
        if (e.getKind() != base::XMLElement::ELEMENT) continue;
        // m_nodes owns the node, while parent and children are plain pointers. Each node is its
        // own allocation, so those pointers hold as the list grows.
        Node* node = m_nodes.emplace_back(std::make_unique<Node>()).get();
        node->name = copyText(e.getAttribute("name"));
        node->bone = copyText(e.getAttribute("bone"));
        static const struct {
            const char* attribute;
            int type;
        } targets[] = {{"mesh", MESH}, {"shape", SHAPE}, {"instance", INSTANCE}};
        // The first attribute present wins, in the order mesh, shape, instance.
        for (const auto& t : targets) {
            if (!e.hasAttribute(t.attribute)) continue;
            node->type = t.type;
            node->target = copyText(e.getAttribute(t.attribute));
            break;
        }
        // The index is the node's place in m_nodes, taken before the recursion, so parents come
        // before their children: A holding B, followed by C, gives 0, 1 and 2.
        node->index = static_cast<int>(m_nodes.size()) - 1;
        node->parent = parent;
        // Missing numbers keep their defaults.
        if (const char* p = e.getAttribute("position"))
            sscanf(p, "%f %f %f", &node->position.x, &node->position.y, &node->position.z);
        if (const char* q = e.getAttribute("orientation"))
            sscanf(q, "%f %f %f %f", &node->orientation.w, &node->orientation.x, &node->orientation.y,
                   &node->orientation.z);
        if (const char* s = e.getAttribute("scale"))
            sscanf(s, "%f %f %f", &node->scale.x, &node->scale.y, &node->scale.z);
        parent->children.push_back(node);
        readChildren(node, &e);
    }
}

base::ModelExtension* LayoutExtensionFactory(const base::XMLElement* element) {
    return new LayoutExtension(element);
}

base::ModelExtension* AnimationPropertyExtensionFactory(const base::XMLElement* element) {
    return new AnimationPropertyExtension(element);
}

void registerModelExtensions() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    base::addModelExtensionReader("layout", LayoutExtensionFactory);
    base::addModelExtensionReader("animation", AnimationPropertyExtensionFactory);
}
