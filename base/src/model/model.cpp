/*
 * Holds a model's meshes with their names, materials and bone maps, beside the skeleton, clips and
 * extensions the model owns, and poses the first mesh on the CPU. Lookups by name or mesh pointer
 * return the first match in entry order; a failed name lookup passes -1 on to the index versions,
 * which treat it as out of range. A bone map ties a mesh's skin groups to skeleton bones and is
 * rebuilt when the mesh is added or a skeleton is set. updateSkin uses it to write posed positions
 * into a separate mesh that it appends to the model.
 */
#include <base/animation.h>
#include <base/hardwarebuffer.h>
#include <base/matrix.h>
#include <base/mesh.h>
#include <base/model.h>
#include <base/print.h>
#include <base/skeleton.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace base {

namespace {

// Owned copy of a non-empty name, else null.
char* copyName(const char* name) {
    if (!name || !name[0]) return nullptr;
    size_t n = std::strlen(name) + 1;
    char* copy = new char[n];
    std::memcpy(copy, name, n);
    return copy;
}

bool sameName(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// Falls back to the format's stride when the buffer reports a vertex size of 0. The result can
// still be 0, which skinMesh handles itself.
size_t vertexStride(const HardwareVertexBuffer* b) {
    return b->getVertexSize() ? b->getVertexSize() : b->getFormat().getStride();
}

} // namespace

Model::Model() = default;

// The meshes are released, the skeleton, clips and extensions deleted with their holders.
Model::~Model() = default;

// Takes over the mesh and copies both strings. The bone map is built from the skin groups the mesh
// has now, so groups set later stay unmapped until setSkeleton runs. Returns the new index, or -1
// for a null mesh.
int Model::addMesh(const char* name, Mesh* mesh, const char* material) {
    if (!mesh) return -1;
    Entry e;
    e.mesh.reset(mesh);
    e.name.reset(copyName(name));
    e.material.reset(copyName(material));
    e.boneMap.reset(mapSkinToBones(m_skeleton.get(), mesh));
    m_meshes.push_back(std::move(e));
    return static_cast<int>(m_meshes.size()) - 1;
}

// The pointers are borrowed: removing the mesh ends them, and setMaterial replaces the material
// string. A missing material is null here, whereas getMaterialName gives an empty string for it.
std::vector<Model::MeshEntry> Model::getMeshes() const {
    std::vector<MeshEntry> entries;
    entries.reserve(m_meshes.size());
    for (const Entry& e : m_meshes)
        entries.push_back(MeshEntry{e.mesh.get(), e.name.get(), e.material.get(), e.boneMap.get()});
    return entries;
}

Mesh* Model::getMesh(int i) const {
    return i >= 0 && i < getMeshCount() ? m_meshes[i].mesh.get() : nullptr;
}

const char* Model::getMeshName(int i) const {
    return i >= 0 && i < getMeshCount() ? m_meshes[i].name.get() : nullptr;
}

const char* Model::getMaterialName(int i) const {
    return i >= 0 && i < getMeshCount() && m_meshes[i].material ? m_meshes[i].material.get() : "";
}

void Model::setMaterial(int i, const char* material) {
    if (i < 0 || i >= getMeshCount()) return;
    m_meshes[i].material.reset(copyName(material));
}

void Model::setMaterialAll(const char* material) {
    for (int i = 0; i < getMeshCount(); ++i) setMaterial(i, material);
}

// Unnamed meshes hold a null name, which sameName matches with nothing, not even another null.
int Model::findMesh(const char* name) const {
    for (int i = 0; i < getMeshCount(); ++i)
        if (sameName(m_meshes[i].name.get(), name)) return i;
    return -1;
}

int Model::getMeshIndex(const char* name) const {
    return name ? findMesh(name) : -1;
}

Mesh* Model::getMeshByName(const char* name) const {
    return getMesh(getMeshIndex(name));
}

const char* Model::getMaterialByMeshName(const char* name) const {
    return getMaterialName(getMeshIndex(name));
}

const char* Model::getMeshName(const Mesh* mesh) const {
    for (const Entry& e : m_meshes)
        if (e.mesh.get() == mesh) return e.name.get();
    return nullptr;
}

const char* Model::getMaterialName(const Mesh* mesh) const {
    for (const Entry& e : m_meshes)
        if (e.mesh.get() == mesh) return e.material ? e.material.get() : "";
    return "";
}

void Model::removeMesh(int i) {
    if (i < 0 || i >= getMeshCount()) return;
    // Done before the erase, which drops the entry's hold on the mesh; updateSkin compares this
    // pointer with the entries and must not keep one to a removed mesh.
    if (m_meshes[i].mesh.get() == m_skinned) m_skinned = nullptr;
    m_meshes.erase(m_meshes.begin() + i);
}

void Model::removeMesh(const char* name) {
    removeMesh(getMeshIndex(name));
}

void Model::removeMesh(const Mesh* mesh) {
    for (int i = 0; i < getMeshCount(); ++i) {
        if (m_meshes[i].mesh.get() == mesh) {
            removeMesh(i);
            return;
        }
    }
}

void Model::setSkeleton(Skeleton* skeleton) {
    // Resetting an owning holder to the pointer it already has would delete the skeleton still in
    // use.
    if (m_skeleton.get() != skeleton) m_skeleton.reset(skeleton);
    // Runs for an unchanged skeleton too, so calling this again picks up bones or skin groups
    // added since.
    for (Entry& e : m_meshes) e.boneMap.reset(mapSkinToBones(skeleton, e.mesh.get()));
}

// Returns a new array with one bone index per skin group, owned by the caller, or null when there
// is no skeleton, mesh, bone or group.
int* Model::mapSkinToBones(const Skeleton* skeleton, const Mesh* mesh) {
    if (!skeleton || !mesh || skeleton->getBoneCount() == 0) return nullptr;
    int groups = mesh->getSkinGroupCount();
    if (groups <= 0) return nullptr;
    int* map = new int[groups];
    for (int k = 0; k < groups; ++k) {
        const char* name = mesh->getSkinGroup(k);
        int bone = skeleton->getBoneIndex(name);
        if (bone < 0) {
            base::print("Error: No bone for skin %s\n", name ? name : "");
            // Bone 0 exists, as an empty skeleton returned above, so the map holds valid indices
            // even for unmatched groups.
            bone = 0;
        }
        map[k] = bone;
    }
    return map;
}

void Model::addAnimation(Animation* animation) {
    if (animation) m_animations.emplace_back(animation);
}

Animation* Model::getAnimation(int i) const {
    return i >= 0 && i < getAnimationCount() ? m_animations[i].get() : nullptr;
}

Animation* Model::findAnimation(const char* name) const {
    if (!name) return nullptr;
    for (const auto& a : m_animations)
        if (std::strcmp(a->getName(), name) == 0) return a.get();
    return nullptr;
}

// The extension goes into two lists, one that owns it and one of plain pointers, so both must
// change together.
void Model::addExtension(ModelExtension* extension) {
    if (!extension) return;
    m_ownedExtensions.emplace_back(extension);
    m_extensions.push_back(extension);
}

void Model::updateSkin() {
    if (!m_skinTarget || m_meshes.empty() || !m_skeleton) return;
    // The posed body goes into the entry made here, never over another mesh of the model.
    int entry = -1;
    // Starts at 1 because entry 0 is the source; posing it onto itself would transform positions
    // that are already posed.
    for (int i = 1; i < getMeshCount() && entry < 0; ++i)
        if (m_skinned && m_meshes[i].mesh.get() == m_skinned) entry = i;
    if (entry < 0) {
        Mesh* copy = copyMeshForSkinning(m_meshes[0].mesh.get());
        if (!copy) return;
        entry = addMesh("skinned", copy);
        if (entry < 0) return;
        m_skinned = copy;
    }
    // Entries are reached by index again, since addMesh may have moved the vector's storage.
    skinMesh(m_meshes[0].mesh.get(), m_skeleton.get(), m_meshes[0].boneMap.get(), m_meshes[entry].mesh.get());
}

// The index buffer is passed on as it is, while the vertex data is copied, because skinMesh
// overwrites positions in the result. The skin buffer stays with the source.
Mesh* Model::copyMeshForSkinning(const Mesh* source) {
    if (!source) return nullptr;
    const HardwareVertexBuffer* src = source->getVertexBuffer();
    Mesh* mesh = new Mesh;
    mesh->setPrimitive(source->getPrimitive());
    mesh->setIndexBuffer(source->getIndexBuffer());
    if (src) {
        HardwareVertexBuffer* vb = new HardwareVertexBuffer(src->getUsage());
        vb->getFormat() = src->getFormat();
        size_t count = src->getCount(), size = src->getVertexSize();
        // Copies only when the claimed vertices fit in the buffer's size; otherwise the copy keeps
        // the format but has no vertices.
        if (src->getData() && count * size <= src->getSize())
            vb->copyData(src->getData(), count, size);
        else
            vb->copyData(nullptr, 0, size);
        mesh->setVertexBuffer(vb);
    }
    return mesh;
}

// Blends each source position by its weighted bone matrices and writes it to the target. Reading
// from the unposed source each time keeps poses from adding up. Only positions change; other
// attributes keep their copied values.
void Model::skinMesh(const Mesh* source, const Skeleton* skeleton, const int* boneMap, Mesh* target) {
    if (!source || !skeleton || !target) return;
    const HardwareVertexBuffer* skin = source->getSkinBuffer();
    int n = source->getWeightsPerVertex();
    if (!skin || !skin->getData() || n <= 0) return;

    // Per vertex n float weights, then n 16-bit group indices, unless the format says otherwise.
    const VertexFormat& format = skin->getFormat();
    const VertexAttribute& weights = format.findAttribute(VertexAttribute::WEIGHTS);
    const VertexAttribute& indices = format.findAttribute(VertexAttribute::INDICES);
    size_t weightOffset = weights.format ? weights.offset : 0;
    size_t indexOffset = indices.format ? indices.offset : 4 * static_cast<size_t>(n);
    size_t stride = vertexStride(skin);
    if (!stride) stride = 6 * static_cast<size_t>(n);
    // End of the furthest field in a vertex. With n = 4 and no format, weights take bytes 0 to 15
    // and indices 16 to 23, so need is 24, equal to the fallback stride of 6 * 4.
    size_t need =
        std::max(weightOffset + 4 * static_cast<size_t>(n), indexOffset + 2 * static_cast<size_t>(n));
    if (need > stride) return;

    // Palette: each group's bone, from its bind pose to where it stands now.
    int groups = source->getSkinGroupCount();
    int bones = static_cast<int>(skeleton->getBoneCount());
    const Skeleton::BindPose* bind = skeleton->getBindPose();
    // Has at least one matrix, so the fallback to index 0 below is valid even without groups. A
    // group with no usable bone keeps the default Matrix.
    std::vector<Matrix> palette(std::max(groups, 1));
    for (int k = 0; k < groups && boneMap; ++k) {
        int b = boneMap[k];
        if (b < 0 || b >= bones) continue;
        palette[k] = skeleton->getBone(b)->getTransform();
        // The inverse bind matrix applies first, taking the vertex into the bone's space, and the
        // current transform then carries it to the new pose.
        if (bind && b < bind->getBoneCount()) palette[k] = palette[k] * bind->getInverse(b);
    }

    const unsigned char* data = static_cast<const unsigned char*>(skin->getData());
    // The smallest of the buffer's count, the vertices its bytes can hold and the mesh's count, so
    // neither buffer size nor mesh is overrun.
    size_t count = std::min<size_t>(skin->getCount(), skin->getSize() / stride);
    count = std::min<size_t>(count, static_cast<size_t>(source->getVertexCount()));
    for (size_t v = 0; v < count; ++v) {
        const float* p = source->getPosition(static_cast<int>(v));
        float* out = target->getPosition(static_cast<int>(v));
        if (!p || !out) continue;
        const unsigned char* vertex = data + v * stride;
        vec3 position(p[0], p[1], p[2]);
        vec3 result;
        for (int j = 0; j < n; ++j) {
            float w;
            uint16_t k;
            std::memcpy(&w, vertex + weightOffset + 4 * j, 4);
            // The first weight that is zero, negative or NaN ends the vertex, so used weights must
            // come first: 0.5, 0, 0.5 applies just the first.
            if (!(w > 0)) break;
            std::memcpy(&k, vertex + indexOffset + 2 * j, 2);
            const Matrix& m = palette[k < groups ? k : 0];
            result += (m * position) * w;
        }
        out[0] = result.x;
        out[1] = result.y;
        out[2] = result.z;
    }
}

} // namespace base
