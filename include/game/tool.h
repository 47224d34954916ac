#pragma once

// A model held by its owner at one of the owner's bones; as a child node of the owner it
// follows the bone as it animates.

#include <game/object.h>

class Tool : public Object {
public:
    explicit Tool(const char* model);

    // The bone name is not copied.
    void attach(Object* owner, const char* bone);
    Object* getOwner() const { return m_owner; }
    const char* getBone() const { return m_bone; }

    // The owner's bone matrix while held; else the node's own position, orientation and scale.
    void getLocalTransform(Matrix& out) override;

protected:
    Object* m_owner = nullptr; // not owned
    const char* m_bone = nullptr;
};
