#pragma once

// The loaded content of a model file: named meshes with their material names, an optional
// skeleton, animation clips and typed extensions.

#include <base/ref.h>

#include <memory>
#include <vector>

namespace base {

class Animation;
class Mesh;
class Skeleton;

// Data attached to a model by the game, found again by a static type tag: each derived
// class has a static staticType() returning its tag, which getType also returns.
class ModelExtension {
public:
    ModelExtension() = default;
    ModelExtension(const ModelExtension&) = delete;
    ModelExtension& operator=(const ModelExtension&) = delete;
    virtual ~ModelExtension() = default;
    virtual int getType() const = 0;

    // The extension as a T when its type is T's, else null.
    template <class T>
    static T* cast(ModelExtension* e) {
        return e && e->getType() == T::staticType() ? static_cast<T*>(e) : nullptr;
    }
};

class Model {
public:
    // A view of one entry; the model holds the mesh's reference and the texts.
    struct MeshEntry {
        Mesh* mesh;
        const char* name;     // null for an empty name
        const char* material; // null for none
        const int* boneMap;   // bone of each skin group; null without skeleton or skin groups
    };

    Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    // Releases the meshes; deletes the skeleton, the clips and the extensions.
    ~Model();

    // Returns the new entry's index, −1 for a null mesh.
    int addMesh(const char* name, Mesh* mesh, const char* material = nullptr);
    int getMeshCount() const { return static_cast<int>(m_meshes.size()); }
    // Entry lookups by index return null (or "" for material names) outside the entries.
    Mesh* getMesh(int i) const;
    const char* getMeshName(int i) const;
    const char* getMaterialName(int i) const;
    void setMaterial(int i, const char* material);
    void setMaterialAll(const char* material);
    int findMesh(const char* name) const;
    int getMeshIndex(const char* name) const;
    Mesh* getMeshByName(const char* name) const;
    const char* getMaterialByMeshName(const char* name) const;
    const char* getMeshName(const Mesh* mesh) const;
    const char* getMaterialName(const Mesh* mesh) const;
    void removeMesh(int i);
    void removeMesh(const char* name);
    void removeMesh(const Mesh* mesh);
    // A copy of the entries; the pointers stay the model's.
    std::vector<MeshEntry> getMeshes() const;

    Skeleton* getSkeleton() const { return m_skeleton.get(); }
    // Takes ownership (deleting a different previous skeleton) and rebuilds every entry's
    // bone map.
    void setSkeleton(Skeleton* skeleton);
    // Bone index of each of the mesh's skin groups (delete[] by the caller); null without a
    // skeleton with bones or without skin groups. A group whose bone is missing prints an
    // error and follows bone 0.
    static int* mapSkinToBones(const Skeleton* skeleton, const Mesh* mesh);

    // Takes ownership.
    void addAnimation(Animation* animation);
    Animation* getAnimation(int i) const;
    int getAnimationCount() const { return static_cast<int>(m_animations.size()); }
    Animation* findAnimation(const char* name) const;

    // Takes ownership.
    void addExtension(ModelExtension* extension);
    const std::vector<ModelExtension*>& getExtensions() const { return m_extensions; }
    // The n-th extension of type T, null when there are fewer.
    template <class T>
    T* getExtension(int n = 0) const {
        for (ModelExtension* e : m_extensions) {
            if (e->getType() == T::staticType() && n-- == 0) return static_cast<T*>(e);
        }
        return nullptr;
    }

    // Skinning on the processor, enabled by a non-null target: poses the first mesh into a
    // second entry "skinned".
    void setSkinTarget(void* target) { m_skinTarget = target; }
    void* getSkinTarget() const { return m_skinTarget; }
    void updateSkin();
    // A mesh with its own copy of the source's vertices, sharing its index buffer.
    static Mesh* copyMeshForSkinning(const Mesh* source);
    // Writes the source positions posed by the skeleton into the target's vertex data.
    static void skinMesh(const Mesh* source, const Skeleton* skeleton, const int* boneMap, Mesh* target);

private:
    struct Entry {
        Ref<Mesh> mesh;
        std::unique_ptr<char[]> name;
        std::unique_ptr<char[]> material;
        std::unique_ptr<int[]> boneMap;
    };

    std::vector<Entry> m_meshes;
    std::unique_ptr<Skeleton> m_skeleton;
    std::vector<std::unique_ptr<Animation>> m_animations;
    void* m_skinTarget = nullptr;
    std::vector<std::unique_ptr<ModelExtension>> m_ownedExtensions;
    std::vector<ModelExtension*> m_extensions; // the same, for getExtensions
};

} // namespace base
