#pragma once

// Readers of resource files: XML documents declaring materials, compositors, compositor
// graphs and shared shader variable sets, which may include other resource files. Material
// elements are also the root of ".mat" files and children of model files. Tags, attributes
// and enumeration words are case-sensitive. Main thread only. The compositor and graph
// readers are declared with the graph's writer in compositorfile.h.

#include <base/compositorfile.h>

namespace base {

class XMLElement;
class Material;
class MaterialScheme;
class Shader;
class ShaderVars;
class Resources;

// The readers add to and fetch from these resources while the scope lives; without a scope
// they use Resources::getInstance().
class ResourceReaderScope {
public:
    explicit ResourceReaderScope(Resources* resources);
    ResourceReaderScope(const ResourceReaderScope&) = delete;
    ResourceReaderScope& operator=(const ResourceReaderScope&) = delete;
    ~ResourceReaderScope();

private:
    Resources* m_previous;
};

// The children of a resource file's root; fileName is the path it was loaded from, or null.
void readResourceFile(const XMLElement* root, const char* fileName);
// A new material, or null when its base material is missing. name names it in messages
// (null or empty: the element's "name").
Material* readMaterial(const XMLElement* element, const char* name);
void readSchemeBody(const XMLElement* element, MaterialScheme* scheme);
// A held shader, or a new one that the resources keep.
Shader* readShader(const XMLElement* element);
void readVariable(ShaderVars* vars, const XMLElement* element);
// Up to count decimal numbers separated by blanks, tabs and line ends; stops at the first
// text that is not one. Returns how many were read.
int readFloats(const char* text, float* values, int count);
// The index of the word equal to value, else -1 (with a message unless value is empty).
int findEnum(const char* value, int count, const char* const* words);
bool reportMaterialCompile(MaterialScheme* scheme, const char* name);
bool reportShaderCompile(Shader* shader, const char* name);

} // namespace base
