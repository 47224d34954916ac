#pragma once

// The resource system: one manager per resource type with the loaders that turn names into
// textures, shader parts and shaders, and an optional background thread that decodes PNG
// textures into placeholders handed out at once.
//
// Texture names: "#RRGGBB" and "#AARRGGBB" make a 1 x 1 texture of that colour; anything
// else is a PNG or DDS file on the search paths.
// Shader part names: an optional stage prefix "VS:", "FS:" or "GS:" (else the stage comes
// from ".vert"/".vs", ".frag"/".fs" or ".geom"/".gs" in the name), then the file name and
// optionally "|" and defines separated by "," or ";".
// Shader names: a list of part names joined by ",", or one file holding every stage.

#include <base/image.h>
#include <base/resourcemanager.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace base {

class Texture;
class Shader;
class ShaderPart;
class ShaderVars;
class Material;
class Model;
class Compositor;
class CompositorGraph;
class Resources;

// A colour name: "#" and one to eight hexadecimal digits, nothing else. Up to six digits
// give 3 channels (red, green, blue), more give 4 (with alpha from the top byte).
bool parseColourName(const char* name, unsigned char rgba[4], int& channels);

struct ShaderPartName {
    int stage = -1;      // ShaderPart::Stage
    std::string file;    // base name without prefix and defines
    std::string defines; // text after "|"
    bool hasDefines = false;
};
// Splits a shader part name; false when no stage can be told from it.
bool parseShaderPartName(const char* name, ShaderPartName& out);

class TextureLoader : public ResourceLoader<Texture> {
public:
    TextureLoader();
    ~TextureLoader() override;
    Texture* load(const char* name, ResourceManager<Texture>* manager) override;
    bool reload(const char* name, Texture* existing, ResourceManager<Texture>* manager) override;
    void destroy(Texture* texture) override;
    // Applies decoded background textures to their placeholders. Returns the number of
    // requests still queued in the high 32 bits and of those applied in the low ones.
    uint64_t update() override;
    // Decodes the first queued PNG.
    void backgroundWork() override;

    // Whether PNG files are queued for the background thread instead of read at once.
    void setBackgroundLoading(bool on);
    bool isBackgroundLoading() const;
    // Whether a placeholder for the path is a flat normal rather than white.
    static bool isNormalMapName(const char* path);

private:
    struct Request {
        Texture* texture;
        std::string path;
        Image image;
    };
    Texture* load(const char* name, ResourceManager<Texture>* manager, bool background);

    std::vector<Request> m_queued;
    std::vector<Request> m_finished;
    std::atomic<bool> m_background{false};
};

class ShaderPartLoader : public ResourceLoader<ShaderPart> {
public:
    // Files are found on the shader manager's search paths.
    explicit ShaderPartLoader(ResourceManager<Shader>* shaders) : m_shaders(shaders) {}
    ShaderPart* load(const char* name, ResourceManager<ShaderPart>* manager) override;
    bool reload(const char* name, ShaderPart* existing, ResourceManager<ShaderPart>* manager) override;
    void destroy(ShaderPart* part) override;

private:
    ResourceManager<Shader>* m_shaders;
};

class ShaderLoader : public ResourceLoader<Shader> {
public:
    explicit ShaderLoader(ResourceManager<ShaderPart>* parts) : m_parts(parts) {}
    Shader* load(const char* name, ResourceManager<Shader>* manager) override;
    bool reload(const char* name, Shader* existing, ResourceManager<Shader>* manager) override;
    void destroy(Shader* shader) override;

    // The whole text of a file found on the manager's search paths, or null. The caller
    // frees it with delete[].
    static char* readSource(const char* name, const ResourceManagerBase* manager);

private:
    ResourceManager<ShaderPart>* m_parts;
};

class MaterialLoader : public ResourceLoader<Material> {
public:
    explicit MaterialLoader(Resources* resources) : m_resources(resources) {}
    Material* load(const char* name, ResourceManager<Material>* manager) override;
    void destroy(Material* material) override;

private:
    Resources* m_resources;
};

class ModelLoader : public ResourceLoader<Model> {
public:
    explicit ModelLoader(Resources* resources) : m_resources(resources) {}
    Model* load(const char* name, ResourceManager<Model>* manager) override;
    void destroy(Model* model) override;

private:
    Resources* m_resources;
};

class Resources {
public:
    Resources();
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;
    // Stops the texture thread, then destroys every resource and the loaders.
    ~Resources();

    static Resources* getInstance() { return s_instance; }

    // Adds a search path to the model, texture, material and shader managers.
    void addPath(const char* path);
    // Starts the texture thread when it is not running and applies finished textures.
    // Returns the texture loader's update result.
    uint64_t update();
    float getProgress() const { return m_progress; }

    // Reads the resource file at path and adds what it declares to the managers; false, with
    // a message, when it is missing or its root has no children.
    bool loadResourceFile(const char* path);
    // Shaders and parts made by material files, which belong to no manager: freed with the
    // resources.
    void keep(Shader* shader);
    void keep(ShaderPart* part);

    TextureLoader* getTextureLoader() { return m_textureLoader.get(); }

private:
    float m_progress = 1.0f;
    // Declared before the managers so that they outlive them.
    std::unique_ptr<TextureLoader> m_textureLoader;
    std::unique_ptr<ShaderLoader> m_shaderLoader;
    std::unique_ptr<ShaderPartLoader> m_shaderPartLoader;
    std::unique_ptr<MaterialLoader> m_materialLoader;
    std::unique_ptr<ModelLoader> m_modelLoader;

    // Destroyed after the managers, whose materials point to them.
    std::vector<std::unique_ptr<ShaderPart>> m_keptParts;
    std::vector<std::unique_ptr<Shader>> m_keptShaders;

    static Resources* s_instance;

public:
    // Managers, in the order they are built (and destroyed in reverse).
    ResourceManager<Model> models;
    ResourceManager<Texture> textures;
    ResourceManager<Material> materials;
    ResourceManager<Shader> shaders;
    ResourceManager<ShaderPart> shaderParts;
    ResourceManager<ShaderVars> shaderVars;
    ResourceManager<Compositor> compositors;
    ResourceManager<CompositorGraph> graphs;
};

} // namespace base
