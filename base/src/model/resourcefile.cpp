/*
 * Reads materials, shaders, shader variables and resource files from XML into the Resources that
 * readerResources selects. readResourceFile dispatches the top-level elements; a material goes
 * through readMaterial, which fills its schemes with readSchemeBody, which in turn calls
 * readShader and readVariable. Elements take effect in document order, so a declaration can be
 * found by those after it. The scope pointer and the stack of names being read are shared state,
 * changed by guard objects that must end in the reverse order of their creation. Most faults in
 * the input are printed and reading goes on.
 */
#include "readercontext.h"

#include <base/autovariables.h>
#include <base/compositor.h>
#include <base/compositorbuffers.h>
#include <base/material.h>
#include <base/print.h>
#include <base/resourcefile.h>
#include <base/resources.h>
#include <base/shader.h>
#include <base/shadervars.h>
#include <base/xml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace base {

// Reader context

namespace {

// Set by the innermost ResourceReaderScope; null means the global instance is used.
Resources* s_scope = nullptr;
// Names now being read, outermost first. ReadingGuard pushes and pops at the end.
std::vector<std::string> s_reading;

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The length of a decimal number at p (sign, digits, fraction, exponent); 0 when there is none.
size_t decimalLength(const char* p) {
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    const char* digits = q;
    while (*q >= '0' && *q <= '9') ++q;
    bool any = q > digits;
    if (*q == '.') {
        const char* f = ++q;
        while (*q >= '0' && *q <= '9') ++q;
        any = any || q > f;
    }
    if (!any) return 0;
    if (*q == 'e' || *q == 'E') {
        const char* e = q + 1;
        if (*e == '+' || *e == '-') ++e;
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9') ++e;
            q = e;
        }
    }
    return static_cast<size_t>(q - p);
}

// The value of the decimal number of that length at p. Up to 15 digits with a small
// exponent are exact in a double, and one division or product rounds them; longer
// numbers go through strtof.
float decimalValue(const char* p, size_t length) {
    static const double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* q = p;
    const char* end = p + length;
    const bool negative = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    uint64_t mantissa = 0;
    int digits = 0, exponent = 0;
    // Gathers the digits as one integer and counts decimals in the exponent: "-12.5e1" gives
    // mantissa 125, exponent -1 + 1 = 0 and so -125. Leading zeros count as digits. The mantissa
    // may wrap on long numbers, but those have over 15 digits and are parsed again by strtof.
    for (; q < end && *q >= '0' && *q <= '9'; ++q, ++digits)
        mantissa = mantissa * 10 + static_cast<uint64_t>(*q - '0');
    if (q < end && *q == '.') {
        for (++q; q < end && *q >= '0' && *q <= '9'; ++q, ++digits, --exponent)
            mantissa = mantissa * 10 + static_cast<uint64_t>(*q - '0');
    }
    if (q < end && (*q == 'e' || *q == 'E')) {
        ++q;
        const bool down = *q == '-';
        if (*q == '+' || *q == '-') ++q;
        int e = 0;
        // Stopping at 1000 keeps e from overflowing. Its exact value no longer matters by then
        // unless the decimals cancel it, and such long numbers go to strtof with their full text.
        for (; q < end && e < 1000; ++q) e = e * 10 + (*q - '0');
        exponent += down ? -e : e;
    }
    if (digits <= 15 && exponent >= -22 && exponent <= 22) {
        const double v = exponent < 0 ? static_cast<double>(mantissa) / powers[-exponent]
                                      : static_cast<double>(mantissa) * powers[exponent];
        return static_cast<float>(negative ? -v : v);
    }
    // The copy ends exactly where decimalLength did, so strtof sees no more than the accepted
    // text.
    char number[64];
    memcpy(number, p, length);
    number[length] = 0;
    return strtof(number, nullptr);
}

} // namespace

Resources* readerResources() {
    return s_scope ? s_scope : Resources::getInstance();
}

// Remembers the scope it replaces, so scopes nest. Passing null returns to the global instance for
// the scope's life.
ResourceReaderScope::ResourceReaderScope(Resources* resources) : m_previous(s_scope) {
    s_scope = resources;
}

ResourceReaderScope::~ResourceReaderScope() {
    s_scope = m_previous;
}

ReadingGuard::ReadingGuard(const char* path, const char* what) {
    std::string key = path ? path : "";
    std::error_code error;
    // Makes different spellings of one path equal, so "a/../b.xml" and "b.xml" are seen as the
    // same file. It accepts paths that do not exist; if it fails, the text is compared as given.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(key, error);
    if (!error) key = canonical.string();
    for (const std::string& p : s_reading) {
        if (p == key) {
            base::print("Error: %s %s is already being read\n", what, path ? path : "");
            return;
        }
    }
    // Bounds chains of different names, which the comparison above cannot catch: with 32 being
    // read, the next one is refused.
    if (static_cast<int>(s_reading.size()) >= maxDepth) {
        base::print("Error: %s %s is nested too deeply\n", what, path ? path : "");
        return;
    }
    s_reading.push_back(key);
    m_ok = true;
}

ReadingGuard::~ReadingGuard() {
    // A refused guard pushed nothing, so popping here would remove the entry of a guard still
    // active.
    if (m_ok) s_reading.pop_back();
}

// A null from getAttribute becomes def, so with a non-null def callers can use the result as a
// string without a check.
const char* attributeText(const XMLElement& e, const char* name, const char* def) {
    const char* v = e.getAttribute(name, def);
    return v ? v : def;
}

// Numbers, enumerations and reports

int readFloats(const char* text, float* values, int count) {
    if (!text || !values || count <= 0) return 0;
    int n = 0;
    const char* p = text;
    while (n < count) {
        while (isSeparator(*p)) ++p;
        const size_t length = decimalLength(p);
        if (!length || (p[length] && !isSeparator(p[length]))) break;
        if (length >= 64) break; // no float has that many characters
        values[n++] = decimalValue(p, length);
        p += length;
    }
    return n;
}

// Returns the position of the word in the list. An empty value gives -1 without a message, so an
// absent attribute quietly takes the caller's default, while an unknown word is reported.
int findEnum(const char* value, int count, const char* const* words) {
    if (!value || !*value) return -1;
    for (int i = 0; i < count && words; ++i) {
        if (words[i] && strcmp(value, words[i]) == 0) return i;
    }
    base::print("Error: Invalid resource enum value '%s'\n", value);
    return -1;
}

// A compile result of 0 is failure and 2 is success with warnings, so 2 still returns true.
bool reportMaterialCompile(MaterialScheme* scheme, const char* name) {
    if (!scheme) return false;
    const int result = scheme->compile();
    if (result == 0) {
        base::print("Failed to compile material %s\n", name ? name : "");
        return false;
    }
    if (result == 2) base::print("Warnings compiling material %s\n", name ? name : "");
    return true;
}

bool reportShaderCompile(Shader* shader, const char* name) {
    if (!shader) return false;
    bool vertex = false, fragment = false;
    for (const ShaderPart* part : shader->getParts()) {
        vertex = vertex || part->getStage() == ShaderPart::VERTEX;
        fragment = fragment || part->getStage() == ShaderPart::FRAGMENT;
    }
    // Linking is tried only with both a vertex and a fragment part present; a geometry part is
    // optional.
    if (!vertex || !fragment) {
        base::print("Incomplete shader %s\n", name ? name : "");
        return false;
    }
    if (!shader->link()) {
        char log[2048];
        // Terminated before and after the call, so the log prints as a string even if getLog
        // writes nothing or fills the buffer.
        log[0] = 0;
        shader->getLog(log, sizeof log);
        log[sizeof log - 1] = 0;
        base::print("Errors compiling %s:\n%s\n", name ? name : "", log);
    }
    return shader->isLinked();
}

// Variables

void readVariable(ShaderVars* vars, const XMLElement* element) {
    if (!vars || !element) return;
    const char* name = attributeText(*element, "name");
    const char* type = attributeText(*element, "type");
    const char* value = attributeText(*element, "value");
    if (strcmp(type, "int") == 0) {
        vars->setInt(name, element->getInt("value", 0));
    } else if (strcmp(type, "float") == 0) {
        // Matches exactly one character after "vec". Longer types such as "vec10" fall through to
        // the general type error, while "vec5" gets the message inside.
        vars->setFloat(name, element->getFloat("value", 0));
    } else if (strncmp(type, "vec", 3) == 0 && type[3] && !type[4]) {
        const char c = type[3];
        if (c < '2' || c > '4') {
            base::print("Material Error: Invalid variable type '%s'\n", type);
            return;
        }
        const int n = c - '0';
        float v[4] = {0, 0, 0, 0};
        // The separate attributes count only when value has no leading number. Each rgba read
        // defaults to the xyzw result, so r wins over x if both are given. A partly filled value
        // is kept: "1 2" for a vec4 gives 1, 2, 0, 0.
        if (readFloats(value, v, n) == 0) {
            static const char* const xyzw[] = {"x", "y", "z", "w"};
            static const char* const rgba[] = {"r", "g", "b", "a"};
            for (int i = 0; i < 4; ++i) v[i] = element->getFloat(xyzw[i], v[i]);
            for (int i = 0; i < 4; ++i) v[i] = element->getFloat(rgba[i], v[i]);
        }
        vars->setFloats(name, n, 1, v);
    } else if (strcmp(type, "mat4") == 0) {
        Matrix m;
        // Cleared so that a matrix with fewer than 16 numbers ends in zeros, not in the default
        // Matrix values.
        for (float& f : m.m) f = 0;
        readFloats(value, m.m, 16);
        vars->setMatrix(name, m);
    } else if (strcmp(type, "auto") == 0) {
        // The list of auto names ends with null. The variable stores the position of the name, not
        // the name itself.
        for (int i = 0; const char* autoName = AutoVariableSource::variableName(i); ++i) {
            if (strcmp(autoName, value) == 0) {
                vars->setAuto(name, i);
                return;
            }
        }
        base::print("Material Error: No such auto variable '%s'\n", value);
    } else {
        base::print("Error: Invalid shader variable type %s for %s\n", type, name);
    }
}

// Shaders

Shader* readShader(const XMLElement* element) {
    Resources* resources = readerResources();
    if (!element || !resources) return nullptr;
    const char* name = attributeText(*element, "name");
    if (*name) {
        const auto* held = resources->shaders.getEntry(name);
        // A held shader is taken as it is, so the defines and sources of this element are not
        // read.
        if (held && held->count != ResourceManager<Shader>::FAILED && held->resource)
            return resources->shaders.getIfLoaded(name);
    }
    ResourceLoader<Shader>* loader = resources->shaders.getDefaultLoader();
    Shader* shader = loader ? loader->load(nullptr, &resources->shaders) : nullptr;
    if (!shader) return nullptr;
    resources->keep(shader);

    const char* defines = attributeText(*element, "defines");
    const char* definesOrNull = *defines ? defines : nullptr;
    const char* file = attributeText(*element, "file");
    if (*file) {
        std::unique_ptr<char[]> text(ShaderLoader::readSource(file, &resources->shaders));
        if (!text) {
            base::print("Error: Shader file not found: %s\n", file);
        } else {
            // One file serves both stages: the same text and defines make a vertex part and a
            // fragment part.
            for (int stage : {ShaderPart::VERTEX, ShaderPart::FRAGMENT}) {
                auto* part = new ShaderPart(stage, text.get(), definesOrNull);
                resources->keep(part);
                shader->addPart(part);
            }
        }
    }
    // findEnum's position is passed on as the ShaderPart stage, so the order must match those
    // constants.
    static const char* const stages[] = {"vertex", "fragment", "geometry"};
    for (const XMLElement& source : *element) {
        if (source != "source") continue;
        const char* type = attributeText(source, "type");
        const char* sourceFile = attributeText(source, "file");
        // A source's own defines replace the shader's and are not added to them. An empty result
        // is passed as null.
        const char* sourceDefines = attributeText(source, "defines", defines);
        const int stage = findEnum(type, 3, stages);
        if (stage < 0) {
            base::print("Invalid shader attachment type %s\n", type);
            continue;
        }
        std::unique_ptr<char[]> text(ShaderLoader::readSource(sourceFile, &resources->shaders));
        if (!text) {
            base::print("Error: Shader file not found: %s\n", sourceFile);
            continue;
        }
        auto* part = new ShaderPart(stage, text.get(), *sourceDefines ? sourceDefines : nullptr);
        resources->keep(part);
        shader->addPart(part);
    }
    if (!shader->isLinked()) reportShaderCompile(shader, *name ? name : file);
    return shader;
}

// Scheme bodies

namespace {

// Compositor buffer subscript of a texture element: "index", where a 0 written as "d..."
// means the depth attachment.
int bufferSubscript(const XMLElement& e) {
    const int index = e.getInt("index", 0);
    if (index == 0 && attributeText(e, "index")[0] == 'd') return CompositorBufferRegistry::DEPTH;
    return index;
}

// Positions in these three lists are stored directly as blend, cull and depth modes, so reordering
// or inserting words changes what existing files mean.
const char* const blendWords[] = {"none", "alpha", "add", "multiply"};
const char* const cullWords[] = {"none", "back", "front"};
const char* const depthWords[] = {"always", "less", "lequal", "greater", "gequal", "equal", "disabled"};

} // namespace

// Applies the child elements on top of what the scheme already has, so a copied or cloned scheme
// needs just its differences. Other tags are skipped without a message, which lets readMaterial
// pass its whole element although that also contains scheme children.
void readSchemeBody(const XMLElement* element, MaterialScheme* scheme) {
    if (!element || !scheme) return;
    Resources* resources = readerResources();
    for (const XMLElement& e : *element) {
        if (e.getKind() != XMLElement::ELEMENT) continue;
        if (e == "texture") {
            const char* sampler = attributeText(e, "name");
            if (e.hasAttribute("buffer")) {
                scheme->setTexture(sampler, CompositorBufferRegistry::get().getTexture(
                                                attributeText(e, "buffer"), bufferSubscript(e)));
            } else {
                const char* file = attributeText(e, "file");
                Texture* texture = resources ? resources->textures.get(file) : nullptr;
                if (texture)
                    scheme->setTexture(sampler, texture);
                else
                    base::print("Error: Texture '%s' not found\n", file);
            }
        } else if (e == "shader") {
            if (Shader* shader = readShader(&e))
                scheme->setShader(shader);
            else
                base::print("Material Error: Shader '%s' not found\n",
                            e.hasAttribute("name") ? attributeText(e, "name") : attributeText(e, "file"));
        } else if (e == "variable") {
            readVariable(&scheme->getVars(), &e);
        } else if (e == "shared") {
            const char* name = attributeText(e, "name");
            ShaderVars* vars = resources ? resources->shaderVars.get(name) : nullptr;
            if (vars)
                scheme->addSharedVars(vars);
            else
                base::print("Error: Missing shared shadervars %s\n", name);
        } else if (e == "blend") {
            const int mode = findEnum(attributeText(e, "mode"), 4, blendWords);
            int alpha = findEnum(attributeText(e, "alpha"), 4, blendWords);
            // Without a valid alpha word, alpha blends like colour. Without a valid mode, the
            // whole element resets blending to 0, the position of "none", and alpha is ignored.
            if (alpha < 0) alpha = mode;
            if (mode >= 0)
                scheme->setBlendModes(mode, alpha);
            else
                scheme->setBlendMode(0);
        } else if (e == "state") {
            MaterialState& state = scheme->getState();
            const int cull = findEnum(attributeText(e, "cull"), 3, cullWords);
            const int depth = findEnum(attributeText(e, "depth"), 7, depthWords);
            // A state element rewrites these fields in full: an attribute left out returns to its
            // default and does not keep the value of a copied scheme. The colour mask is the
            // exception and changes only if the attribute is present.
            state.cull = cull < 0 ? MaterialState::CULL_BACK : cull;
            state.depth = depth < 0 ? MaterialState::LEQUAL : depth;
            state.depthWrite = e.getInt("depthWrite", 1) != 0;
            state.wireframe = e.getInt("wireframe", 0) != 0;
            state.offset = e.getFloat("offset", 0);
            if (e.hasAttribute("colour")) {
                const char* colour = attributeText(e, "colour");
                // One bit per letter found: "rgb" gives 1 + 2 + 4 = 7, and an empty text gives 0,
                // which masks out all four channels.
                state.colourMask =
                    static_cast<uint8_t>((strchr(colour, 'r') ? 1 : 0) | (strchr(colour, 'g') ? 2 : 0) |
                                         (strchr(colour, 'b') ? 4 : 0) | (strchr(colour, 'a') ? 8 : 0));
            }
        }
    }
}

// Materials

Material* readMaterial(const XMLElement* element, const char* name) {
    if (!element) return nullptr;
    Resources* resources = readerResources();
    const char* label = name && *name ? name : attributeText(*element, "name");
    const char* extend = attributeText(*element, "extend");
    Material* material = nullptr;
    MaterialScheme* first = nullptr;
    if (*extend) {
        // This variable hides the namespace of the same name, yet base::print below still works,
        // as lookup before :: ignores variables.
        Material* base = resources ? resources->materials.get(extend) : nullptr;
        if (!base) {
            base::print("Error: Failed to find base material '%s' for material '%s'\n", extend, label);
            return nullptr;
        }
        material = base->clone();
        // A base without schemes gets one here, so getScheme(0) is valid for the copies below.
        first = material->getSchemeCount() ? material->getScheme(0) : material->addScheme("default");
    } else {
        material = new Material;
        first = material->addScheme("default");
    }
    readSchemeBody(element, first);
    reportMaterialCompile(first, label);

    for (const XMLElement& e : *element) {
        if (e != "scheme") continue;
        const char* schemeName = attributeText(e, "name");
        MaterialScheme* scheme = nullptr;
        if (!e.hasAttribute("material")) {
            // Copied after the element's own body was applied, so the scheme inherits those
            // settings wherever they stand in the element.
            scheme = material->addSchemeCopy(material->getScheme(0), schemeName);
        } else if (const char* other = attributeText(e, "material"); *other) {
            Material* source = resources ? resources->materials.get(other) : nullptr;
            if (!source || !source->getSchemeCount()) {
                base::print("Could not locate material %s referenced by material %s\n", other, label);
                continue;
            }
            scheme = material->addSchemeCopy(source->getScheme(0), schemeName);
        } else {
            // A material attribute that is present but empty asks for a scheme that copies
            // nothing.
            scheme = material->addScheme(schemeName);
        }
        readSchemeBody(&e, scheme);
        reportMaterialCompile(scheme, label);
    }
    return material;
}

// Resource files

namespace {

constexpr size_t INCLUDE_SIZE = 512;

// Adds variables to the shared set of that name, creating it if needed. Repeating a name extends
// the existing set, with later values replacing earlier ones of the same variable.
void readShared(Resources* resources, const XMLElement& e, const char* name) {
    ShaderVars* vars = nullptr;
    std::unique_ptr<ShaderVars> unnamed;
    if (*name) {
        const auto* held = resources->shaderVars.getEntry(name);
        if (held && held->count != ResourceManager<ShaderVars>::FAILED && held->resource) {
            vars = resources->shaderVars.getIfLoaded(name);
            // An empty element naming an existing set changes nothing, so the recompile below is
            // skipped.
            if (e.size() == 0) return;
        }
    }
    if (!vars) {
        vars = new ShaderVars;
        if (*name)
            resources->shaderVars.add(name, vars, owningLoader<ShaderVars>(), 1);
        else
            unnamed.reset(vars);
    }
    for (const XMLElement& child : e) readVariable(vars, &child);
    // Recompiles the schemes that already use this set, as its variables may have changed. A set
    // made just now has no users yet, so this matters for sets that were extended.
    for (auto it = resources->materials.begin(); it != resources->materials.end(); ++it) {
        const auto [materialName, material] = *it;
        if (!material) continue;
        for (int i = 0; i < material->getSchemeCount(); ++i) {
            MaterialScheme* scheme = material->getScheme(i);
            if (scheme && scheme->hasSharedVars(vars)) reportMaterialCompile(scheme, materialName);
        }
    }
}

} // namespace

void readResourceFile(const XMLElement* root, const char* fileName) {
    Resources* resources = readerResources();
    if (!root || !resources) return;
    const char* fileLabel = fileName ? fileName : "a material file";
    for (const XMLElement& e : *root) {
        if (e.getKind() != XMLElement::ELEMENT) continue;
        const char* tag = e.getName();
        if (e == "include") {
            const char* file = attributeText(e, "file");
            // Includes are first looked up beside the including file, then as written. From
            // "data/ui/main.xml", "common.xml" is tried as "data/ui/common.xml" and then as
            // "common.xml". Without a slash in the file name, only the second is tried.
            const char* slash = fileName ? strrchr(fileName, '/') : nullptr;
            if (slash) {
                char relative[INCLUDE_SIZE];
                const int n = snprintf(relative, sizeof relative, "%.*s/%s",
                                       static_cast<int>(slash - fileName), fileName, file);
                // A cut name is not tried: it could name another file.
                if (n >= 0 && static_cast<size_t>(n) < sizeof relative &&
                    resources->loadResourceFile(relative))
                    continue;
            }
            if (!resources->loadResourceFile(file)) base::print("Failed to load resource file %s\n", file);
            continue;
        }
        const bool known = e == "material" || e == "compositor" || e == "graph" || e == "shared";
        if (!known) {
            base::print("Warning: Unknown resource type %s\n", tag);
            continue;
        }
        const char* name = attributeText(e, "name");
        if (!*name) base::print("Warning: Unnamed %s in %s\n", tag, fileLabel);
        if (e == "material") {
            // An unnamed material takes the file name as its label in messages.
            Material* material = readMaterial(&e, *name ? name : fileName);
            // The manager takes no empty name: such a material is read and dropped.
            if (*name)
                resources->materials.add(name, material, nullptr, 1);
            else
                delete material;
        } else if (e == "compositor") {
            Compositor* compositor = readCompositor(&e);
            if (*name)
                resources->compositors.add(name, compositor, owningLoader<Compositor>(), 1);
            else
                delete compositor;
        } else if (e == "graph") {
            CompositorGraph* graph = readGraph(&e);
            if (*name)
                resources->graphs.add(name, graph, owningLoader<CompositorGraph>(), 1);
            else
                delete graph;
        } else {
            readShared(resources, e, name);
        }
    }
}

} // namespace base
