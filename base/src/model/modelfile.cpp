/*
 * Builds a Model from XML, given as a file, a text or an element already parsed. readModel walks
 * the root's children in document order and hands meshes, skeletons and animations to their own
 * readers, then offers each element to the registered extension readers. Bad counts, streams,
 * triangles and keys are mostly reported or replaced by defaults, so a damaged file still gives a
 * model; only a wrong root element gives null. Numeric arrays are preset before parsing, so
 * numbers absent from the text keep a known value.
 */
#include "readercontext.h"

#include <base/animation.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/model.h>
#include <base/modelfile.h>
#include <base/print.h>
#include <base/resourcefile.h>
#include <base/resources.h>
#include <base/skeleton.h>
#include <base/xml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace base {

namespace {

// The tag is kept as a pointer and not copied, so the string passed to addModelExtensionReader
// must outlive the list.
struct ExtensionReader {
    const char* tag;
    ModelExtensionFactory factory;
};

// A function-local static is built on first use, so readers can be registered during static
// initialisation in other source files.
std::vector<ExtensionReader>& extensionReaders() {
    static std::vector<ExtensionReader> readers;
    return readers;
}

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Up to count decimal integers; stops at the first text that is not one.
int readIntegers(const char* text, long* values, int count) {
    if (!text) return 0;
    int n = 0;
    const char* p = text;
    while (n < count) {
        while (isSeparator(*p)) ++p;
        const char* q = p;
        if (*q == '+' || *q == '-') ++q;
        if (*q < '0' || *q > '9') break;
        char* end = nullptr;
        const long v = strtol(p, &end, 10);
        // A number must end at a separator or the end of the text: "3 4 5x" stores 3 and 4, then
        // stops. Slots after that keep the caller's values.
        if (*end && !isSeparator(*end)) break;
        values[n++] = v;
        p = end;
    }
    return n;
}

// A count attribute within 0 to limit; refused (0, with a message) otherwise.
int readCount(const XMLElement& e, const char* attribute, int limit, const char* what) {
    const int v = e.getInt(attribute, 0);
    if (v < 0 || v > limit) {
        base::print("Error: %s of %d is outside 0 to %d\n", what, v, limit);
        return 0;
    }
    return v;
}

struct Stream {
    const XMLElement* element;
    int components;
    int semantic;
};

// Packs the two number lists into one interleaved buffer, the layout skinMesh reads. Groups and
// weights per vertex are set on the mesh first, so they remain even if the data turns out to be
// missing.
void readSkin(Mesh* mesh, const XMLElement& skin, int vertices) {
    const int groups = readCount(skin, "size", maxSkinGroups, "Skin size");
    const int n = skin.getInt("weightspervertex", 0);
    if (n < 1 || n > 4) {
        base::print("Error: Skin weights per vertex of %d is outside 1 to 4\n", n);
        return;
    }
    mesh->initSkin(groups, n);
    int group = 0;
    const XMLElement* weights = nullptr;
    const XMLElement* indices = nullptr;
    // Group names take their numbers from document order, and those numbers are what the index
    // list refers to. If weights or indices occur more than once, the last one counts.
    for (const XMLElement& e : skin) {
        if (e == "group")
            mesh->setSkinGroup(group++, attributeText(e, "name"));
        else if (e == "weights")
            weights = &e;
        else if (e == "indices")
            indices = &e;
    }
    if (!weights || !indices) {
        base::print("Error: Skin data missing\n");
        return;
    }
    const size_t count = static_cast<size_t>(vertices) * n;
    // Zero presets make a short weight list harmless: skinMesh stops at the first weight that is
    // not positive.
    std::vector<float> w(count, 0.f);
    std::vector<long> k(count, 0);
    readFloats(weights->getText(), w.data(), static_cast<int>(count));
    readIntegers(indices->getText(), k.data(), static_cast<int>(count));
    // Four bytes of weight and two of index per influence: n = 3 gives a stride of 18, with
    // indices starting at byte 12.
    const size_t stride = static_cast<size_t>(n) * 6;
    auto* data = new unsigned char[stride * vertices];
    for (int v = 0; v < vertices; ++v) {
        unsigned char* out = data + stride * v;
        memcpy(out, &w[static_cast<size_t>(v) * n], sizeof(float) * n);
        for (int i = 0; i < n; ++i) {
            const long index = k[static_cast<size_t>(v) * n + i];
            // A group past the mesh's groups would read past the bone palette.
            const auto group16 = static_cast<uint16_t>(index >= 0 && index < groups ? index : 0);
            memcpy(out + sizeof(float) * n + sizeof(uint16_t) * i, &group16, sizeof group16);
        }
    }
    auto* buffer = new HardwareVertexBuffer;
    // Adding n - 1 relies on the FLOAT and SHORT types being numbered consecutively from one
    // component to four.
    buffer->getFormat().addAttribute(VertexAttribute::WEIGHTS, VertexAttribute::FLOAT1 + n - 1, 0);
    buffer->getFormat().addAttribute(VertexAttribute::INDICES, VertexAttribute::SHORT1 + n - 1,
                                     static_cast<uint64_t>(4 * n));
    buffer->setData(data, static_cast<size_t>(vertices), stride, true);
    mesh->setSkinBuffer(buffer);
}

// Keeps the triangles whose three indices all name a vertex of the mesh and closes the gaps left
// by the others, so the buffer may hold fewer than the size attribute says.
void readPolygons(Mesh* mesh, const XMLElement& polygons, int vertices) {
    const int triangles = readCount(polygons, "size", maxModelTriangles, "Triangle count");
    const size_t count = static_cast<size_t>(triangles) * 3;
    // The -1 preset marks numbers missing from the text as invalid. With size 2 and the text "0 1
    // 2 2 3", the second triangle is 2, 3, -1 and is dropped.
    std::vector<long> values(count, -1);
    readIntegers(polygons.getText(), values.data(), static_cast<int>(count));
    // Room for one index even without triangles, so the buffer gets a real array.
    auto* bytes = new unsigned char[(count ? count : 1) * sizeof(uint16_t)];
    auto* indices = reinterpret_cast<uint16_t*>(bytes);
    size_t kept = 0;
    int dropped = 0;
    for (size_t t = 0; t < count; t += 3) {
        bool valid = true;
        for (size_t i = t; i < t + 3; ++i) valid = valid && values[i] >= 0 && values[i] < vertices;
        if (!valid) {
            ++dropped;
            continue;
        }
        for (size_t i = t; i < t + 3; ++i) indices[kept++] = static_cast<uint16_t>(values[i]);
    }
    if (dropped) base::print("Error: %d triangles index past the mesh's %d vertices\n", dropped, vertices);
    auto* buffer = new HardwareBuffer(HardwareBuffer::INDEX16);
    buffer->setData(indices, kept, true);
    mesh->setIndexBuffer(buffer);
}

} // namespace

// Works in two passes: the first picks the streams and adds up the stride, the second parses each
// and interleaves it. The full stride must be known before the first value can be placed. A null
// element gives an empty mesh.
Mesh* readMesh(const XMLElement* element) {
    auto* mesh = new Mesh;
    if (!element) return mesh;
    const int vertices = readCount(*element, "size", maxModelVertices, "Mesh size");

    std::vector<Stream> streams;
    int stride = 0;
    for (const XMLElement& e : *element) {
        if (e.getKind() != XMLElement::ELEMENT) continue;
        Stream s{&e, 0, 0};
        if (e == "vertices") {
            s = {&e, 3, VertexAttribute::POSITION};
        } else if (e == "normals") {
            s = {&e, 3, VertexAttribute::NORMAL};
        } else if (e == "texcoords") {
            s = {&e, 2, VertexAttribute::TEXCOORD};
        } else if (e == "tangents") {
            const int elements = e.getInt("elements", 3);
            // Zero elements means no tangents and is skipped without a message.
            if (elements == 0) continue;
            if (elements < 0 || elements > 4) {
                base::print("Error: tangent elements of %d are outside 0 to 4\n", elements);
                continue;
            }
            s = {&e, elements, VertexAttribute::TANGENT};
        } else if (e == "colours") {
            const char* type = attributeText(e, "type", "rgba");
            if (strcmp(type, "rgb") != 0 && strcmp(type, "rgba") != 0) {
                base::print("Error: invalid vertex colour format\n");
                continue;
            }
            // The type is known to be "rgb" or "rgba" here, so its fourth character is either the
            // terminator or 'a'.
            s = {&e, type[3] ? 4 : 3, VertexAttribute::COLOUR};
        } else {
            continue;
        }
        if (static_cast<int>(streams.size()) == maxVertexStreams) {
            base::print("Error: mesh has more than %d vertex streams\n", maxVertexStreams);
            continue;
        }
        streams.push_back(s);
        // Counted in floats: vertices, normals and texcoords give 3 + 3 + 2 = 8, a vertex of 32
        // bytes with texcoords at byte 24.
        stride += s.components;
    }

    const size_t floats = static_cast<size_t>(vertices) * stride;
    // The trailing parentheses zero the memory, so a stream rejected below reads as zeros.
    auto* data = new unsigned char[floats ? floats * sizeof(float) : 1]();
    auto* buffer = new HardwareVertexBuffer;
    int offset = 0;
    std::vector<float> values;
    for (const Stream& s : streams) {
        buffer->getFormat().addAttribute(s.semantic, VertexAttribute::FLOAT1 + s.components - 1,
                                         static_cast<uint64_t>(offset) * 4);
        const size_t want = static_cast<size_t>(vertices) * s.components;
        values.assign(want, 0.f);
        // Read up to the count needed; numbers past it are left unread.
        const size_t read =
            static_cast<size_t>(readFloats(s.element->getText(), values.data(), static_cast<int>(want)));
        // A short stream is dropped whole, but its attribute and offset stay, because the stride
        // already includes it.
        if (read != want) {
            base::print("Error: mesh has incorrect number of '%s' values\n", s.element->getName());
        } else {
            for (int v = 0; v < vertices; ++v)
                memcpy(data + (static_cast<size_t>(v) * stride + offset) * sizeof(float),
                       &values[static_cast<size_t>(v) * s.components], sizeof(float) * s.components);
        }
        offset += s.components;
    }
    buffer->setData(data, static_cast<size_t>(vertices), static_cast<size_t>(stride) * 4, true);
    mesh->setVertexBuffer(buffer);

    const XMLElement& polygons = element->getChild("polygons");
    if (polygons.isValid()) readPolygons(mesh, polygons, vertices);

    const XMLElement& skin = element->getChild("skin");
    bool skinHasElements = false;
    // A skin without child elements counts as no skin, which avoids error messages from readSkin.
    for (const XMLElement& e : skin) skinHasElements = skinHasElements || e.getKind() == XMLElement::ELEMENT;
    if (skin.isValid() && skinHasElements) readSkin(mesh, skin, vertices);
    mesh->setPrimitive(Mesh::TRIANGLES);
    return mesh;
}

// Adds the bone before its children, as they need it as parent. A bone without a matrix is left
// out together with everything below it.
void readBone(const XMLElement* element, Skeleton* skeleton, Bone* parent) {
    if (!element || !skeleton) return;
    const XMLElement& matrix = element->getChild("matrix");
    if (!matrix.isValid()) {
        base::print("BM Error: bone has no matrix\n");
        return;
    }
    Matrix m;
    float values[16];
    // With fewer than 16 numbers the default Matrix is used instead of a partly filled one.
    if (readFloats(matrix.getText(), values, 16) == 16) memcpy(m.m, values, sizeof values);
    Bone* bone =
        skeleton->addBone(parent, attributeText(*element, "name"), m.m, element->getFloat("length", 1));
    for (const XMLElement& child : *element) {
        if (child == "bone") readBone(&child, skeleton, bone);
    }
}

Skeleton* readSkeleton(const XMLElement* element) {
    auto* skeleton = new Skeleton;
    if (element) {
        for (const XMLElement& child : *element) {
            if (child == "bone") readBone(&child, skeleton, nullptr);
        }
    }
    // Has to follow the last bone: skinMesh takes its inverse matrices from this pose, and bones
    // past its count go without one.
    skeleton->captureBindPose();
    return skeleton;
}

Animation* readAnimation(const XMLElement* element) {
    auto* animation = new Animation;
    if (!element) return animation;
    animation->setName(attributeText(*element, "name"));
    animation->setRate(element->getFloat("rate", 10));
    for (const XMLElement& keyset : *element) {
        if (keyset != "keyset") continue;
        const int index = animation->addKeyset(attributeText(keyset, "target"));
        for (const XMLElement& list : keyset) {
            const bool rotation = list == "rotation", position = list == "position", scale = list == "scale";
            if (!rotation && !position && !scale) continue;
            for (const XMLElement& key : list) {
                // Comments and text between keys are no keys.
                if (key.getKind() != XMLElement::ELEMENT) continue;
                const int frame = key.getInt("frame", 0);
                float v[4];
                // Reads at most the numbers the key needs. If some are missing, the whole key
                // falls back to a default: "1 2" as a scale becomes 1, 1, 1, not 1, 2 and
                // something else.
                const int n = readFloats(attributeText(key, "value"), v, rotation ? 4 : 3);
                if (rotation) {
                    animation->addRotationKey(index, frame,
                                              n == 4 ? Quaternion(v[0], v[1], v[2], v[3]) : Quaternion());
                } else if (position) {
                    animation->addPositionKey(index, frame, n == 3 ? vec3(v[0], v[1], v[2]) : vec3(0, 0, 0));
                } else {
                    animation->addScaleKey(index, frame, n == 3 ? vec3(v[0], v[1], v[2]) : vec3(1, 1, 1));
                }
            }
        }
    }
    return animation;
}

// A skeleton may stand before or after the meshes, since addMesh maps against the current one and
// setSkeleton remaps those already added. An old version only causes a warning; reading goes on.
Model* readModel(const XMLElement* root) {
    auto* model = new Model;
    if (!root) return model;
    if (root->getFloat("version", 1) < 2 && root->getChild("animation").isValid())
        base::print("Warning: Old model version. Animations will be broken\n");
    for (const XMLElement& e : *root) {
        if (e.getKind() != XMLElement::ELEMENT) continue;
        if (e == "mesh") {
            Mesh* mesh = readMesh(&e);
            const int index = model->addMesh(attributeText(e, "name"), mesh, nullptr);
            // Without a material child the name is empty, which leaves the mesh with no material.
            model->setMaterial(index, attributeText(e.getChild("material"), "name"));
        } else if (e == "skeleton") {
            model->setSkeleton(readSkeleton(&e));
        } else if (e == "animation") {
            model->addAnimation(readAnimation(&e));
        }
        // Built-in tags are offered too, so an extension can read extra data from a mesh element,
        // and several readers may share a tag.
        for (const ExtensionReader& reader : extensionReaders()) {
            if (strcmp(reader.tag, e.getName()) == 0) model->addExtension(reader.factory(&e));
        }
    }
    return model;
}

// Returns null when the root is not a model element. Otherwise the caller owns the result.
Model* readModelFile(const char* path) {
    const XMLDocument document = XMLDocument::load(path ? path : "");
    if (document != "model") {
        base::print("Invalid model file '%s'\n", path ? path : "");
        return nullptr;
    }
    return readModel(&document);
}

Model* readModelText(const char* text) {
    const XMLDocument document = XMLDocument::parse(text);
    if (document != "model") {
        base::print("Invalid model data\n");
        return nullptr;
    }
    return readModel(&document);
}

void addModelExtensionReader(const char* tag, ModelExtensionFactory factory) {
    if (tag && factory) extensionReaders().push_back({tag, factory});
}

} // namespace base
