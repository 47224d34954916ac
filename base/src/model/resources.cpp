/*
 * Turns resource names into textures, shader parts, shaders, materials and models, and ties their
 * managers together in one resource system. Each loader finds a file through a manager's search
 * paths, builds a heap object and hands back its pointer, or null on failure. PNG textures can go
 * through two request lists: load() queues a placeholder, a thread decodes the file, and update()
 * swaps in the pixels. Shaders are assembled from parts held by a second manager, so reloading a
 * shader reloads its parts first. Reloads write into the existing object, which keeps pointers
 * held elsewhere valid. Regular calls to Resources::update() start the thread and finish its work.
 */
#include "readercontext.h"

#include <base/ddsimage.h>
#include <base/file.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/model.h>
#include <base/modelfile.h>
#include <base/print.h>
#include <base/resourcefile.h>
#include <base/resources.h>
#include <base/shader.h>
#include <base/shadervars.h>
#include <base/texture.h>
#include <base/thread.h>
#include <base/xml.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

namespace base {

namespace {

constexpr size_t PATH_SIZE = 1024;

// Guards the texture loader's request lists.
Mutex& requestMutex() {
    // A function-local static is built on first use, even with several threads arriving at once,
    // and is shared by every TextureLoader.
    static Mutex mutex;
    return mutex;
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which parseColourName() takes as the
// end of a valid name.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = strlen(suffix);
    // The length test comes first: without it the unsigned subtraction would wrap for a string
    // shorter than the suffix.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A 2D texture of an image: mipmaps and trilinear filtering exactly when it is square.
Texture* textureFromImage(const Image& image) {
    const bool square = image.getWidth() == image.getHeight();
    Texture t = Texture::createFromPixels(image.getWidth(), image.getHeight(), image.getChannels(),
                                          image.getData(), square);
    // A format of NONE is how a failed creation shows, so it is tested before anything else
    // touches the texture.
    if (t.format == Texture::NONE) return nullptr;
    if (square) t.setFilter(Texture::FILTER_TRILINEAR);
    return new Texture(t);
}

bool usableImage(const Image& image) {
    // More than 32 bits per pixel, such as RGB with 16 bits a channel (48), is refused just like
    // an image without data.
    return image.getData() && image.getBitsPerPixel() > 0 && image.getBitsPerPixel() <= 32;
}

// The first place on the paths (the name itself without paths) where the name is there but
// is no regular file, such as a folder or a pipe; empty when there is none. Never opened.
std::string foundButNotRegular(const SearchPath& paths, const char* name) {
    auto notRegular = [](const std::string& path) {
        struct stat st;
        // stat() follows symbolic links, so a link to a folder counts as a folder. It also avoids
        // opening a pipe, which could block until a writer turns up.
        return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    };
    if (paths.empty()) return notRegular(name) ? name : "";
    for (const std::string& folder : paths.getFolders())
        if (std::string candidate = folder + '/' + name; notRegular(candidate)) return candidate;
    return "";
}

} // namespace

// Names

bool parseColourName(const char* name, unsigned char rgba[4], int& channels) {
    // Reads "#" and one to eight hex digits as a colour, alpha first when there are more than six.
    // "#ff8000" gives 255, 128, 0, 255 and 3 channels; "#80ff0000" gives 255, 0, 0, 128 and 4
    // channels. Shorter names fill from the right, so "#f" is a blue of 15. On false, rgba and
    // channels are left unwritten.
    if (!name || name[0] != '#') return false;
    uint32_t v = 0;
    int digits = 0;
    for (const char* p = name + 1; *p; ++p, ++digits) {
        const int d = hexDigit(*p);
        // The digit count is checked before the shift, so a ninth digit fails the name instead of
        // pushing the first one out of the 32 bits.
        if (d < 0 || digits == 8) return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    if (digits == 0) return false;
    rgba[0] = static_cast<unsigned char>((v >> 16) & 255);
    rgba[1] = static_cast<unsigned char>((v >> 8) & 255);
    rgba[2] = static_cast<unsigned char>(v & 255);
    rgba[3] = digits > 6 ? static_cast<unsigned char>((v >> 24) & 255) : 255;
    channels = digits > 6 ? 4 : 3;
    return true;
}

// Splits a name into stage, file and defines. "VS:water.glsl|FOG" gives the vertex stage, file
// "water.glsl" and defines "FOG"; without a prefix, "lit.frag|FOG" takes its stage from ".frag".
// False means that no stage could be found, and then file and defines stay empty.
bool parseShaderPartName(const char* name, ShaderPartName& out) {
    out = ShaderPartName();
    if (!name) return false;
    const char* rest = name;
    // The prefix is looked at only when the name has its three characters.
    if (name[0] && name[1] == 'S' && name[2] == ':') {
        switch (name[0]) {
        case 'V': out.stage = ShaderPart::VERTEX, rest = name + 3; break;
        case 'F': out.stage = ShaderPart::FRAGMENT, rest = name + 3; break;
        case 'G': out.stage = ShaderPart::GEOMETRY, rest = name + 3; break;
        // Another letter before "S:" means a fragment part, and rest still points at the whole
        // name, so the prefix stays part of the file name.
        default: out.stage = ShaderPart::FRAGMENT; break;
        }
    } else {
        static const struct {
            const char* text;
            int stage;
        } endings[] = {{".vert", ShaderPart::VERTEX},   {".vs", ShaderPart::VERTEX},
                       {".frag", ShaderPart::FRAGMENT}, {".fs", ShaderPart::FRAGMENT},
                       {".geom", ShaderPart::GEOMETRY}, {".gs", ShaderPart::GEOMETRY}};
        // Only the file part tells the stage, not the defines after '|'.
        const char* bar = strchr(name, '|');
        const std::string file(name, bar ? bar : name + strlen(name));
        for (const auto& e : endings) {
            // The text may stand anywhere in the file part, so "water.vsh" matches ".vs". The
            // first match in table order wins, not the first in the name: "a.fs.vert" is a vertex
            // part.
            if (file.find(e.text) != std::string::npos) {
                out.stage = e.stage;
                break;
            }
        }
        // Relies on a fresh ShaderPartName starting with a negative stage, which only a match in
        // the table replaces.
        if (out.stage < 0) return false;
    }
    if (const char* bar = strchr(rest, '|')) {
        out.file.assign(rest, bar);
        out.defines = bar + 1;
        // Set even when nothing follows the bar, so "a.vs|" has defines that are empty, as opposed
        // to "a.vs", which has none.
        out.hasDefines = true;
    } else {
        out.file = rest;
    }
    return true;
}

// Textures

TextureLoader::TextureLoader() = default;

TextureLoader::~TextureLoader() = default;

// Decides what the two-argument load() does. The texture thread turns it on when it starts, and
// ~Resources() turns it off once that thread has ended.
void TextureLoader::setBackgroundLoading(bool on) {
    m_background = on;
}

bool TextureLoader::isBackgroundLoading() const {
    return m_background;
}

// Tells whether the name without its extension ends in n, norm or normal after a separator. For
// "wall_n.png" the stem is "wall_n", the suffix starts at 5 and the character at 4 is "_", so it
// matches. "wooden.png" fails because an "e" precedes the "n". The comparison is case-sensitive.
bool TextureLoader::isNormalMapName(const char* path) {
    if (!path) return false;
    const char* dot = strrchr(path, '.');
    const std::string stem(path, dot ? dot : path + strlen(path));
    for (const char* suffix : {"n", "norm", "normal"}) {
        if (!endsWith(stem, suffix)) continue;
        const size_t at = stem.size() - strlen(suffix);
        // A suffix that is the whole stem has no character before it, so the position is tested
        // before stem[at - 1] is read.
        if (at > 0 && strchr(" -._", stem[at - 1])) return true;
    }
    return false;
}

Texture* TextureLoader::load(const char* name, ResourceManager<Texture>* manager) {
    return load(name, manager, m_background);
}

Texture* TextureLoader::load(const char* name, ResourceManager<Texture>* manager, bool background) {
    if (!name || !*name) return nullptr;
    unsigned char rgba[4];
    int channels = 0;
    // Colour names come before the file search, so they need no manager, and they are made at once
    // even with background loading on.
    if (parseColourName(name, rgba, channels)) {
        Texture t = Texture::createWithMipmaps(Texture::TEX2D, 1, 1, 1,
                                               channels == 4 ? Texture::RGBA8 : Texture::RGB8, rgba, false);
        return t.format == Texture::NONE ? nullptr : new Texture(t);
    }

    char path[PATH_SIZE];
    if (!manager || !manager->findFile(name, path, sizeof path)) return nullptr;
    // The extension comes from the path that was found, not from the requested name, and must
    // match in lower case. DDS files are read right here whatever the background flag says.
    const char* dot = strrchr(path, '.');
    const char* extension = dot ? dot : "";

    if (strcmp(extension, ".dds") == 0) {
        DDSImage image = DDSImage::load(path);
        if (image.getFormat() == Texture::NONE) {
            base::print("Resource Error: Invalid png file '%s'\n", path);
            return nullptr;
        }
        Texture::Type type = Texture::TEX2D;
        int depth = 1;
        if (image.getType() == DDSImage::CUBE) type = Texture::CUBE;
        if (image.getType() == DDSImage::VOLUME) {
            type = Texture::TEX3D;
            depth = image.getDepth() > 0 ? image.getDepth() : 1;
        }
        const std::vector<const void*> levels = image.getLevelPointers();
        // The mipmap count leaves out the base level, hence the + 1: an image with 3 mipmaps
        // passes 4 levels.
        Texture t = Texture::create(type, image.getWidth(), image.getHeight(), depth, image.getFormat(),
                                    levels.data(), image.getMipmaps() + 1);
        if (t.format == Texture::NONE) return nullptr;
        if (image.getMipmaps() > 0) t.setFilter(Texture::FILTER_TRILINEAR);
        return new Texture(t);
    }

    if (strcmp(extension, ".png") != 0) {
        base::print("Resource Error: Invalid image format '%s'\n", path);
        return nullptr;
    }

    if (background) {
        // The single pixel stands in until the file is decoded. (128, 128, 255) is a normal
        // pointing straight out of the surface, so lighting looks flat rather than wrong; white
        // leaves a colour it is multiplied with unchanged.
        const unsigned char normal[3] = {128, 128, 255}, white[3] = {255, 255, 255};
        Texture t = Texture::create2D(1, 1, Texture::RGB8, isNormalMapName(path) ? normal : white);
        if (t.format == Texture::NONE) return nullptr;
        auto* placeholder = new Texture(t);
        MutexLock lock(requestMutex());
        // The request keeps a bare pointer to the placeholder, which therefore has to stay alive
        // until update() has dealt with the request.
        m_queued.push_back(Request{placeholder, path, Image()});
        return placeholder;
    }

    Image image = Image::loadPNG(path);
    if (!usableImage(image)) {
        base::print("Resource Error: Invalid png file '%s'\n", path);
        return nullptr;
    }
    return textureFromImage(image);
}

// Loads the new texture completely before touching the old one, so a failed load returns false and
// leaves the existing texture as it was.
bool TextureLoader::reload(const char* name, Texture* existing, ResourceManager<Texture>* manager) {
    if (!existing) return false;
    // Never a placeholder: the request would outlive the object it points to.
    Texture* fresh = load(name, manager, false);
    if (!fresh) return false;
    // Released before the assignment, which overwrites the only handle this object has to its old
    // texture.
    existing->destroy();
    *existing = *fresh;
    // Only the wrapper object goes; what it referred to now belongs to existing, so destroy() must
    // not be called on it.
    delete fresh;
    return true;
}

void TextureLoader::destroy(Texture* texture) {
    if (!texture) return;
    texture->destroy();
    delete texture;
}

// Handles at most one request per call, oldest first. It only reads and decodes the file; the
// texture itself is made in update(), on the thread that calls it.
void TextureLoader::backgroundWork() {
    Request request{nullptr, std::string(), Image()};
    {
        MutexLock lock(requestMutex());
        if (m_queued.empty()) return;
        // The request is moved out under the lock, which ends with this block. Decoding then runs
        // unlocked, so load() and update() need not wait for the disk.
        request = std::move(m_queued.front());
        m_queued.erase(m_queued.begin());
    }
    base::print("Loading %s\n", request.path.c_str());
    request.image = Image::loadPNG(request.path.c_str());
    MutexLock lock(requestMutex());
    // Images that failed to decode are passed on too; update() checks them and reports the error.
    m_finished.push_back(std::move(request));
}

// Puts decoded images into their placeholders and returns both list sizes in one number,
// still-queued requests in the upper 32 bits and finished ones in the lower. With 3 queued and 2
// finished the result is (3 << 32) | 2. Failed images count as finished.
uint64_t TextureLoader::update() {
    MutexLock lock(requestMutex());
    const uint64_t queued = m_queued.size();
    const uint64_t finished = m_finished.size();
    for (Request& r : m_finished) {
        base::print("Finished loading %s\n", r.path.c_str());
        Texture* made = usableImage(r.image) ? textureFromImage(r.image) : nullptr;
        if (!made) {
            base::print("Resource Error: Invalid png file '%s'\n", r.path.c_str());
            // The placeholder keeps its single pixel, so whoever holds it still has a usable
            // texture.
            continue;
        }
        // Holders of the placeholder see the real texture from now on.
        r.texture->destroy();
        *r.texture = *made;
        delete made;
    }
    m_finished.clear();
    return (queued << 32) | finished;
}

// Shader parts

char* ShaderLoader::readSource(const char* name, const ResourceManagerBase* manager) {
    char path[PATH_SIZE];
    if (!name || !manager || !manager->findFile(name, path, sizeof path)) return nullptr;
    return readTextFile(path).release();
}

// Makes a part either by copying one already held under the bare file name and giving it other
// defines, or by reading the source file. "lit.frag|FOG" copies "lit.frag" if the manager holds
// it.
ShaderPart* ShaderPartLoader::load(const char* name, ResourceManager<ShaderPart>* manager) {
    ShaderPartName parsed;
    if (!parseShaderPartName(name, parsed)) {
        base::print("Error: Could not determine type of shader part '%s'\n", name ? name : "");
        return nullptr;
    }
    const char* defines = parsed.hasDefines ? parsed.defines.c_str() : nullptr;
    if (parsed.hasDefines && !parsed.file.empty() && manager) {
        const auto* held = manager->getEntry(parsed.file.c_str());
        // Only an entry that exists and is not marked failed is used; otherwise the source is read
        // below.
        if (held && held->count != ResourceManager<ShaderPart>::FAILED) {
            if (ShaderPart* source = manager->get(parsed.file.c_str())) {
                auto* variant = new ShaderPart(*source);
                variant->setDefines(defines);
                return variant;
            }
        }
    }
    // The file is searched on the paths of the shader manager, not of the manager passed in, since
    // Resources::addPath() gives shader parts no paths of their own.
    char* text = ShaderLoader::readSource(parsed.file.c_str(), m_shaders);
    if (!text) {
        base::print("Error: Missing shader file: '%s'\n", parsed.file.c_str());
        return nullptr;
    }
    auto* part = new ShaderPart(parsed.stage, text, defines);
    delete[] text;
    return part;
}

// Assigns into the existing part, so shaders pointing to it see the new source. Their programs
// still need the rebuild done by ShaderLoader::reload().
bool ShaderPartLoader::reload(const char* name, ShaderPart* existing, ResourceManager<ShaderPart>* manager) {
    if (!existing) return false;
    ShaderPart* fresh = load(name, manager);
    if (!fresh) return false;
    *existing = *fresh;
    delete fresh;
    return true;
}

void ShaderPartLoader::destroy(ShaderPart* part) {
    delete part;
}

// Shaders

namespace {

// Each piece of a "," list that is not empty.
std::vector<std::string> splitList(const char* name) {
    std::vector<std::string> pieces;
    const char* p = name;
    while (true) {
        const char* end = strchr(p, ',');
        const size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        // Skips what doubled, leading or trailing commas leave, so "a.vert,,b.frag," gives two
        // pieces.
        if (n) pieces.emplace_back(p, n);
        if (!end) break;
        p = end + 1;
    }
    return pieces;
}

// Part names of a shader made from one file.
constexpr size_t PART_NAME_SIZE = 256;

// The position in the table is the attribute index, so "texCoord" is bound to 3. Reordering the
// table changes the index of every name that moves.
void bindEngineAttributes(Shader* shader) {
    static const char* const attributes[] = {"vertex", "normal",  "tangent", "texCoord",
                                             "colour", "indices", "weights"};
    for (int i = 0; i < 7; ++i) shader->bindAttribute(attributes[i], i);
    shader->bindFragmentOutput("buf0", 0);
    shader->bindFragmentOutput("buf1", 1);
}

} // namespace

// Accepts three kinds of name: null gives a shader without parts, a comma list takes each listed
// part from the part manager, and a single name uses one file for both the vertex and the fragment
// stage. The returned shader is not linked here.
Shader* ShaderLoader::load(const char* name, ResourceManager<Shader>* manager) {
    auto* shader = new Shader;
    if (!name) {
        bindEngineAttributes(shader);
        return shader;
    }
    if (strchr(name, ',')) {
        for (const std::string& piece : splitList(name)) {
            // A part that cannot be had is left out, and the shader is made from the others.
            if (ShaderPart* part = m_parts->get(piece.c_str())) shader->addPart(part);
        }
    } else {
        char vsName[PART_NAME_SIZE], fsName[PART_NAME_SIZE];
        const int n = snprintf(vsName, sizeof vsName, "VS:%s", name);
        snprintf(fsName, sizeof fsName, "FS:%s", name);
        // Both prefixes have three characters, so one length check covers both names. With the
        // terminator, a name of up to 252 characters fits.
        if (n < 0 || static_cast<size_t>(n) >= sizeof vsName) {
            // Cut names could match another shader's parts.
            base::print("Failed to create shader %s\n", name);
            delete shader;
            return nullptr;
        }
        // Parts registered by an earlier load of the same name are used again. This is also how
        // the load inside reload() picks up the parts just refreshed.
        ShaderPart* vs = m_parts->getIfLoaded(vsName);
        ShaderPart* fs = m_parts->getIfLoaded(fsName);
        if (vs && fs) {
            shader->addPart(vs);
            shader->addPart(fs);
        } else if (vs || fs) {
            // With just one of the pair present there is no complete shader, and reading the file
            // would register a second part under a name already held.
            base::print("Failed to create shader %s\n", name);
            delete shader;
            return nullptr;
        } else {
            char* text = readSource(name, manager);
            if (!text) {
                base::print("Failed to create shader %s\n", name);
                delete shader;
                return nullptr;
            }
            fs = new ShaderPart(ShaderPart::FRAGMENT, text);
            vs = new ShaderPart(ShaderPart::VERTEX, text);
            delete[] text;
            // Registered under the same prefixed names that are looked up above, so the next
            // shader of this name shares the parts.
            m_parts->add(fsName, fs, nullptr, 1);
            m_parts->add(vsName, vs, nullptr, 1);
            shader->addPart(vs);
            shader->addPart(fs);
        }
    }
    bindEngineAttributes(shader);
    return shader;
}

// Refreshes the parts first, then builds a new shader from them and swaps it into the existing
// object. If no part reports a reload, or the new shader cannot be built, the existing shader is
// not changed.
bool ShaderLoader::reload(const char* name, Shader* existing, ResourceManager<Shader>* manager) {
    if (!name || !existing) return false;
    int result = 0;
    if (strchr(name, ',')) {
        // The results are combined with |= so that every part gets its reload, even after an
        // earlier one has succeeded.
        for (const std::string& piece : splitList(name)) result |= m_parts->reload(piece.c_str());
    } else {
        const std::string vs = std::string("VS:") + name, fs = std::string("FS:") + name;
        result |= m_parts->reload(vs.c_str());
        result |= m_parts->reload(fs.c_str());
    }
    if (!result) return false;
    // The existing object takes over the fresh one's parts and program: the old program still
    // has the parts' former shader objects attached, and goes with the fresh object.
    const std::unique_ptr<Shader> fresh(load(name, manager));
    if (!fresh) return false;
    // After the swap fresh holds the old program and deletes it on return, while link() builds the
    // program of the object callers hold.
    existing->swap(*fresh);
    existing->link();
    return true;
}

void ShaderLoader::destroy(Shader* shader) {
    delete shader;
}

// Materials

Material* MaterialLoader::load(const char* name, ResourceManager<Material>* manager) {
    char path[1024];
    if (!name || !manager || !manager->findFile(name, path, sizeof path)) {
        base::print("MaterialLoader: File not found %s\n", name ? name : "");
        return nullptr;
    }
    const ReadingGuard guard(path, "Material file");
    if (!guard.ok()) return nullptr;
    const ResourceReaderScope scope(m_resources);
    const XMLDocument document = XMLDocument::load(path);
    // A file whose root is a material is read directly. Any other root is read as a resource file,
    // and the result is the material named by its first "material" child, fetched from the
    // manager.
    if (document == "material") return readMaterial(&document, name);
    readResourceFile(&document, nullptr);
    const XMLElement& first = document.getChild("material");
    const char* materialName = attributeText(first, "name");
    if (!*materialName) return nullptr;
    const auto* held = m_resources->materials.getEntry(materialName);
    // Reading the file may have left no entry under this name, or a failed one; both end in null.
    if (!held || held->count == ResourceManager<Material>::FAILED) return nullptr;
    return m_resources->materials.getIfLoaded(materialName);
}

void MaterialLoader::destroy(Material* material) {
    delete material;
}

// Models

Model* ModelLoader::load(const char* name, ResourceManager<Model>* manager) {
    char path[1024];
    if (!name || !manager || !manager->findFile(name, path, sizeof path)) {
        // Only for a better message: the search has already failed, and this tells a folder or
        // pipe of that name from one that does not exist.
        const std::string other =
            name && manager && *name ? foundButNotRegular(manager->getPaths(), name) : "";
        if (!other.empty())
            base::print("Error: Model %s is not a readable file\n", other.c_str());
        else
            base::print("ModelLoader: File not found %s\n", name ? name : "");
        return nullptr;
    }
    const XMLDocument document = XMLDocument::load(path);
    if (!document.getName()) {
        base::print("Failed to load %s\n", path);
        return nullptr;
    }
    const ResourceReaderScope scope(m_resources);
    for (const XMLElement& e : document) {
        if (e != "material") continue;
        char materialName[128];
        // The model's name goes in front to keep equal material names of different models apart:
        // "wood" in "crate.xml" becomes "crate.xml:wood".
        snprintf(materialName, sizeof materialName, "%s:%s", name, attributeText(e, "name"));
        Material* material = readMaterial(&e, materialName);
        m_resources->materials.add(materialName, material, nullptr, 1);
    }
    // Runs after the loop above, so the model's own materials are already registered while its
    // meshes are read.
    Model* model = readModel(&document);
    base::print("Loaded %s\n", path);
    for (int i = 0; i < model->getMeshCount(); ++i) {
        Mesh* mesh = model->getMesh(i);
        // A mesh may lack any of the three buffers, such as the skin buffer of an unskinned mesh,
        // so each pointer is tested before create().
        if (HardwareBuffer* b = mesh->getVertexBuffer()) b->create();
        if (HardwareBuffer* b = mesh->getSkinBuffer()) b->create();
        if (HardwareBuffer* b = mesh->getIndexBuffer()) b->create();
        mesh->updateBounds();
    }
    return model;
}

void ModelLoader::destroy(Model* model) {
    delete model;
}

// The resource system

Resources* Resources::s_instance = nullptr;

namespace {

// The texture thread: started by the first update, stopped when the resources go.
struct TextureThread {
    Thread thread;
    std::atomic<bool> stop{false};
};

// One thread object for the whole process, not one for each Resources, which is why ~Resources()
// has to leave it ready for another start.
TextureThread& textureThread() {
    static TextureThread t;
    return t;
}

} // namespace

// The loaders get pointers to this object and its managers, and the managers get bare pointers to
// the loaders, so these links hold only while this object stays in place.
Resources::Resources() {
    s_instance = this;
    m_textureLoader = std::make_unique<TextureLoader>();
    m_shaderLoader = std::make_unique<ShaderLoader>(&shaderParts);
    m_shaderPartLoader = std::make_unique<ShaderPartLoader>(&shaders);
    m_materialLoader = std::make_unique<MaterialLoader>(this);
    m_modelLoader = std::make_unique<ModelLoader>(this);
    textures.setDefaultLoader(m_textureLoader.get());
    shaders.setDefaultLoader(m_shaderLoader.get());
    shaderParts.setDefaultLoader(m_shaderPartLoader.get());
    materials.setDefaultLoader(m_materialLoader.get());
    models.setDefaultLoader(m_modelLoader.get());
}

Resources::~Resources() {
    TextureThread& t = textureThread();
    if (t.thread.isRunning()) {
        t.stop = true;
        // The thread uses a bare pointer to the texture loader, so it must have ended before the
        // members are destroyed.
        t.thread.join();
        // Cleared so that a later Resources can start the thread again; otherwise its loop would
        // end at once.
        t.stop = false;
        m_textureLoader->setBackgroundLoading(false);
    }
    // A newer Resources may have taken over the instance pointer, which must then stay.
    if (s_instance == this) s_instance = nullptr;
}

void Resources::addPath(const char* path) {
    if (!path || !*path) return;
    models.addPath(path);
    textures.addPath(path);
    materials.addPath(path);
    shaders.addPath(path);
}

uint64_t Resources::update() {
    TextureThread& t = textureThread();
    if (!t.thread.isRunning()) {
        TextureLoader* loader = m_textureLoader.get();
        t.thread.start(
            [loader, &t](int) {
                // Switched on by the thread itself, so textures requested before the first
                // update() load directly instead of waiting in a queue nobody empties.
                loader->setBackgroundLoading(true);
                while (!t.stop) {
                    loader->backgroundWork();
                    // Keeps the loop from spinning while the queue is empty.
                    Thread::sleep(1);
                }
            },
            0);
    }
    const uint64_t result = m_textureLoader->update();
    // Each batch closes its share of the remaining distance to 1. From 0, one finished with three
    // queued gives 0.25, then one with two gives 0.25 + 0.75 / 3 = 0.5. Finishing with an empty
    // queue sets 1, and a call with both counts zero resets to 0. With requests queued but none
    // finished, the value stays.
    const auto finished = static_cast<float>(result & 0xFFFFFFFFu);
    const auto queued = static_cast<float>(result >> 32);
    if (finished > 0 && queued == 0)
        m_progress = 1.0f;
    else if (finished > 0)
        m_progress += (1 - m_progress) * finished / (finished + queued);
    else if (queued == 0)
        m_progress = 0.0f;
    return result;
}

bool Resources::loadResourceFile(const char* path) {
    if (!path) path = "";
    const ReadingGuard guard(path, "Resource file");
    if (!guard.ok()) return false;
    const XMLDocument document = XMLDocument::load(path);
    // Success is judged by the content: a document of size 0 counts as a failed load, whether or
    // not the file exists.
    if (document.size() == 0) {
        base::print("Error: Failed to load resource file: %s\n", path);
        return false;
    }
    const ResourceReaderScope scope(this);
    readResourceFile(&document, path);
    return true;
}

void Resources::keep(Shader* shader) {
    // Null is ignored, so callers can pass on a result without testing it.
    if (shader) m_keptShaders.emplace_back(shader);
}

void Resources::keep(ShaderPart* part) {
    if (part) m_keptParts.emplace_back(part);
}

} // namespace base
