/*
 * Makes a tool follow a bone of its owner once attached; without an owner it uses its own node
 * transform.
 */
#include <game/tool.h>

Tool::Tool(const char* model) : Object(script::Value(), model) {
    loadModel(model);
}

void Tool::attach(Object* owner, const char* bone) {
    m_owner = owner;
    m_bone = bone;
    changed();
}

void Tool::getLocalTransform(Matrix& out) {
    if (m_owner)
        out = m_owner->getBoneTransform(m_bone);
    else
        base::SceneNode::getLocalTransform(out);
}
