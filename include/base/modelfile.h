#pragma once

// Readers of model files: XML documents of meshes with their vertex streams, triangles and
// skins, a skeleton of bones, keyframe clips, and elements read by registered extension
// readers. Main thread only.

namespace base {

class XMLElement;
class Model;
class Mesh;
class Skeleton;
class Bone;
class Animation;
class ModelExtension;

// Largest counts a model file may state: vertices of a mesh (indices are 16-bit),
// triangles of a mesh and skin groups (the size of a skinned draw's bone palette).
constexpr int maxModelVertices = 65536;
constexpr int maxModelTriangles = 1 << 20;
constexpr int maxSkinGroups = 100;
// Vertex streams of one mesh.
constexpr int maxVertexStreams = 16;

// Never null.
Model* readModel(const XMLElement* root);
Mesh* readMesh(const XMLElement* element);
Skeleton* readSkeleton(const XMLElement* element);
void readBone(const XMLElement* element, Skeleton* skeleton, Bone* parent);
Animation* readAnimation(const XMLElement* element);
// Null, with a message, when the root is not "model".
Model* readModelFile(const char* path);
Model* readModelText(const char* text);

using ModelExtensionFactory = ModelExtension* (*)(const XMLElement* element);
// Elements of that tag also make an extension through the factory. The tag is not copied.
void addModelExtensionReader(const char* tag, ModelExtensionFactory factory);

template <class T>
void registerModelExtension(const char* tag) {
    addModelExtensionReader(tag, [](const XMLElement* element) -> ModelExtension* { return new T(element); });
}

} // namespace base
