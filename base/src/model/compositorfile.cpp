/*
 * Turns XML elements into compositors and compositor graphs, and writes a graph back as XML. A
 * compositor is filled in document order, with child elements adding buffers, textures, passes,
 * inputs and outputs to the one object the reader returns. Bad values are mostly reported by print
 * and replaced by a fallback, so a caller gets an object even from a faulty or null element. The
 * graph reader maps names to node numbers while it walks the links, and the writer produces the
 * same alias and link elements that the reader understands. The resources may be null, and lookups
 * are then skipped.
 */
#include "readercontext.h"

#include <base/compositor.h>
#include <base/compositorbuffers.h>
#include <base/compositorfile.h>
#include <base/compositorpass.h>
#include <base/material.h>
#include <base/print.h>
#include <base/resourcefile.h>
#include <base/resources.h>
#include <base/shader.h>
#include <base/texture.h>
#include <base/xml.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace base {

namespace {

// The names of the texture formats in code order; "" is no format.
const char* const formatNames[] = {"",           "R8",      "RG8",  "RGB8",  "RGBA8",  "BC1",
                                   "BC2",        "BC3",     "BC4",  "BC5",   "R32F",   "RG32F",
                                   "RGB32F",     "RGBA32F", "R16F", "RG16F", "RGB16F", "RGBA16F",
                                   "R11G11B10F", "R5G6B5",  "D16",  "D24",   "D32",    "D24S8"};
constexpr int formatCount = sizeof formatNames / sizeof formatNames[0];

// The data file of the quad pass that copies its texture pixel for pixel.
constexpr const char* copyShaderFile = "copy.frag";

// A format name's code; an unknown name is reported and gives no format.
int formatCode(const char* name, bool& known) {
    known = true;
    // An absent format is legitimate, so it leaves known true; only text that matches no entry
    // sets it false.
    if (!*name) return 0;
    const int code = findEnum(name, formatCount, formatNames);
    known = code >= 0;
    return code < 0 ? 0 : code;
}

// The subscript is a number or a word starting with 'd' for the depth texture. The letter is
// looked at only when the number reads as 0, so "2" gives 2, "depth" gives DEPTH, and a missing
// attribute gives 0.
int bufferSubscript(const XMLElement& e) {
    const int index = e.getInt("index", 0);
    if (index == 0 && attributeText(e, "index")[0] == 'd') return CompositorBufferRegistry::DEPTH;
    return index;
}

void readBuffer(Compositor* compositor, const XMLElement& e) {
    const char* name = attributeText(e, "name");
    const char* size = attributeText(e, "size", "1.0");
    const char* cname = compositor->getName();
    // The dot alone decides how the size is read: "0.5" is a factor for both directions, "512 256"
    // is a width and height in whole units, and "1" is a buffer of size 1 by 1, not full size.
    bool relative = strchr(size, '.') != nullptr;
    float fw = 1, fh = 1;
    int w = 0, h = 0;
    int read = relative ? sscanf(size, "%g %g", &fw, &fh) : sscanf(size, "%d %d", &w, &h);
    // sscanf gives 0 when no number matches and EOF, which is negative, for empty text; both end
    // up as the full relative size 1 by 1.
    if (read < 1) {
        base::print("Error: Invalid compositor buffer size for %s in %s\n", name, cname);
        relative = true;
        fw = fh = 1;
        read = 2;
    }
    // A single number serves for both directions, so "256" becomes 256 by 256.
    if (read == 1) {
        fh = fw;
        h = w;
    }
    // NaN compares false: it counts as invalid too.
    const bool valid = relative ? fw > 0 && fh > 0 : w > 0 && h > 0;
    if (!valid) {
        base::print("Error: Invalid resolution for buffer %s of %s\n", name, cname);
        // Only the bad dimension is set to 0 and the buffer is still added, so later passes can
        // refer to it by name: "-4 64" becomes 0 by 64. The negated test for factors also turns
        // NaN into 0.
        if (relative) {
            if (!(fw > 0)) fw = 0;
            if (!(fh > 0)) fh = 0;
        } else {
            if (w < 0) w = 0;
            if (h < 0) h = 0;
        }
    }
    // "format" is the short form for a buffer with one colour format; "format1" wins when both are
    // given.
    const char* first = attributeText(e, "format1", attributeText(e, "format"));
    const char* depthName = attributeText(e, "depth");
    bool firstKnown = true, known = true;
    const int format1 = formatCode(first, firstKnown);
    const int format2 = formatCode(attributeText(e, "format2"), known);
    const int format3 = formatCode(attributeText(e, "format3"), known);
    const int format4 = formatCode(attributeText(e, "format4"), known);
    const int depth = formatCode(depthName, known);
    // A buffer needs a colour or a depth format. One with only "depth" is accepted without a
    // message, and after a message the buffer is still created, with code 0 for the unknown name.
    if (!firstKnown || (!*first && !*depthName))
        base::print("Error: Invalid format for buffer %s if %s\n", name, cname);
    const int unique = e.getInt("unique", 0);
    if (relative)
        compositor->addRelativeBuffer(name, fw, fh, format1, format2, format3, format4, depth, unique);
    else
        compositor->addBuffer(name, w, h, format1, format2, format3, format4, depth, unique);
}

// Builds a quad pass in one of two ways. A "shader" attribute makes a material for this pass alone
// and returns early; otherwise a named material is looked up and the texture children are bound on
// the pass itself.
CompositorPass* readQuadPass(Compositor* compositor, const XMLElement& e, Resources* resources) {
    // Null means that no technique was asked for, which is kept apart from an attribute that is
    // present but empty.
    const char* technique = e.hasAttribute("technique") ? attributeText(e, "technique") : nullptr;
    const char* shaderName = attributeText(e, "shader");
    auto* pass = new CompositorPassQuad(static_cast<Material*>(nullptr), technique);
    if (*shaderName) {
        const char* defines = attributeText(e, "defines");
        char name[512];
        // Shader and defines are joined into one lookup name: "blur.frag" with defines "WIDE" asks
        // for "quad.vert,blur.frag|WIDE".
        const int n = *defines ? snprintf(name, sizeof name, "quad.vert,%s|%s", shaderName, defines)
                               : snprintf(name, sizeof name, "quad.vert,%s", shaderName);
        Shader* shader = nullptr;
        // snprintf returns the length it wanted to write, so a result of 512 or more means the
        // name was cut. A cut name could match a different shader, so no lookup is made and the
        // shader stays null.
        if (n < 0 || static_cast<size_t>(n) >= sizeof name)
            base::print("Error: Shader name too long in %s\n", compositor->getName());
        else if (resources)
            shader = resources->shaders.get(name);
        // The material and its scheme are made even when the shader is null, so the pass still has
        // a material and the rest of the element is still read.
        auto* material = new Material;
        MaterialScheme* scheme = material->addScheme("default");
        scheme->setShader(shader);
        pass->setMaterial(material, nullptr, true);
        // The engine's copy shader, as it is: each pixel takes its own texel of "image".
        if (strcmp(shaderName, copyShaderFile) == 0 && !*defines) pass->setCopyShader(shader);
        if (shader && !shader->isLinked()) reportShaderCompile(shader, shaderName);
        // The pass element doubles as the body of the scheme, so scheme settings are written
        // directly inside it.
        readSchemeBody(&e, scheme);
        reportMaterialCompile(scheme, compositor->getName());
        return pass;
    }
    const char* materialName = attributeText(e, "material");
    if (*materialName && resources) {
        // When the lookup finds nothing, the pass keeps the null material it was constructed with.
        if (Material* material = resources->materials.get(materialName))
            pass->setMaterial(material, technique, false);
    }
    for (const XMLElement& t : e) {
        if (t != "texture") continue;
        const char* sampler = attributeText(t, "name");
        // A "buffer" attribute takes precedence over "file". It is resolved through the registry
        // by buffer name and subscript, not through the resources, so it works without them.
        if (t.hasAttribute("buffer")) {
            pass->setTexture(
                sampler,
                CompositorBufferRegistry::get().getTexture(attributeText(t, "buffer"), bufferSubscript(t)),
                false);
        } else if (Texture* texture =
                       resources ? resources->textures.get(attributeText(t, "file")) : nullptr) {
            pass->setTexture(sampler, texture, false);
        }
    }
    return pass;
}

// Creates the pass for the "type" attribute and adds it under its target. An unknown type returns
// before addPass, so the compositor never receives a null pass.
void readPass(Compositor* compositor, const XMLElement& e, Resources* resources) {
    const char* type = attributeText(e, "type");
    const char* target = attributeText(e, "target");
    CompositorPass* pass = nullptr;
    if (strcmp(type, "scene") == 0) {
        // "queue" is the default for both ends of the range: queue="5" alone draws 5 to 5, and
        // adding first="2" makes it 2 to 5.
        const int queue = e.getInt("queue", 0);
        const auto first = static_cast<uint8_t>(e.getInt("first", queue));
        const auto last = static_cast<uint8_t>(e.getInt("last", queue));
        const char* material = e.hasAttribute("material") ? attributeText(e, "material") : nullptr;
        const char* technique = e.hasAttribute("technique") ? attributeText(e, "technique") : nullptr;
        auto* scene = new CompositorPassScene(first, last, material, technique);
        if (e.hasAttribute("camera")) scene->setCamera(attributeText(e, "camera"));
        pass = scene;
    } else if (strcmp(type, "quad") == 0) {
        pass = readQuadPass(compositor, e, resources);
    } else if (strcmp(type, "clear") == 0) {
        // "depth" is both the flag and the value: 0 clears no depth, any other number clears
        // to it (0.5 is a half-way clear, not an integer 0).
        const float depth = e.getFloat("depth", 1.0f);
        // Colour and stencil are cleared unless set to 0, so an element without attributes clears
        // all three, with depth 1 and value 0.
        int flags = 0;
        if (e.getInt("colour", 1)) flags |= CompositorPassClear::COLOUR;
        if (depth != 0) flags |= CompositorPassClear::DEPTH;
        if (e.getInt("stencil", 1)) flags |= CompositorPassClear::STENCIL;
        pass = new CompositorPassClear(flags, static_cast<uint32_t>(e.getUnsigned("value", 0)), depth);
    } else if (strcmp(type, "copy") == 0) {
        pass = new CompositorPassCopy(attributeText(e, "source"), 0);
    } else {
        base::print("Invalid compositor pass type '%s' in %s\n", type, compositor->getName());
        return;
    }
    compositor->addPass(target, pass);
}

// Name and buffer stand in for each other, so giving either is enough. With neither, the problem
// is reported and the connector is still added with empty names.
void readConnector(Compositor* compositor, const XMLElement& e, bool input) {
    const char* buffer = attributeText(e, "buffer");
    const char* name = attributeText(e, "name", buffer);
    if (!*buffer) buffer = name;
    if (!*buffer)
        base::print(input ? "Compositor %s input has no buffer\n" : "Compositor %s output has no buffer\n",
                    compositor->getName());
    if (input)
        compositor->addInput(name, buffer);
    else
        compositor->addOutput(name, buffer);
}

} // namespace

// Never returns null: a null element gives an empty compositor without a name. The object is
// allocated here and handed to the caller.
Compositor* readCompositor(const XMLElement* element) {
    auto* compositor = new Compositor(element ? attributeText(*element, "name") : "");
    if (!element) return compositor;
    Resources* resources = readerResources();
    for (const XMLElement& e : *element) {
        if (e.getKind() != XMLElement::ELEMENT) continue;
        if (e == "buffer") {
            readBuffer(compositor, e);
        } else if (e == "texture") {
            const char* source = attributeText(e, "source");
            // Without resources the texture is null as well, so this reports the failure for each
            // texture element instead of adding a null texture.
            if (Texture* texture = resources ? resources->textures.get(source) : nullptr)
                compositor->addTextureBuffer(attributeText(e, "name"), texture);
            else
                base::print("Error: Failed to load texture '%s' for compositor '%s'\n", source,
                            compositor->getName());
        } else if (e == "pass") {
            readPass(compositor, e, resources);
        } else if (e == "input") {
            readConnector(compositor, e, true);
        } else if (e == "output") {
            readConnector(compositor, e, false);
        }
    }
    return compositor;
}

// The output compositor is added before anything else and registered under the root's "output"
// name, or "out", so links can name it without any lookup. Children are handled in order, so an
// alias must stand before the links that use it.
CompositorGraph* readGraph(const XMLElement* element) {
    auto* graph = new CompositorGraph;
    std::unordered_map<std::string, uint64_t> nodes;
    nodes[element ? attributeText(*element, "output", "out") : "out"] =
        graph->addCompositor(Compositor::getOutput());
    if (!element) return graph;
    Resources* resources = readerResources();
    // Finds the node for a name, adding the compositor on first use. The number is remembered, so
    // later links with the same name reach the same node; on failure node is left untouched.
    const auto resolve = [&](const char* name, uint64_t& node) {
        const auto it = nodes.find(name);
        if (it != nodes.end()) {
            node = it->second;
            return true;
        }
        Compositor* compositor = *name && resources ? resources->compositors.getIfLoaded(name) : nullptr;
        if (!compositor) return false;
        node = nodes[name] = graph->addCompositor(compositor);
        return true;
    };
    for (const XMLElement& e : *element) {
        if (e.getKind() != XMLElement::ELEMENT) continue;
        if (e == "link") {
            const char* a = attributeText(e, "a");
            const char* b = attributeText(e, "b");
            uint64_t from = 0, to = 0;
            // Both ends are resolved before either is tested, so one link can report two missing
            // compositors.
            const bool haveA = resolve(a, from);
            const bool haveB = resolve(b, to);
            if (!haveA) base::print("Error: Missing compositor %s\n", a);
            if (!haveB) base::print("Error: Missing compositor %s\n", b);
            if (!haveA || !haveB) continue;
            const char* sa = attributeText(e, "sa");
            const char* sb = attributeText(e, "sb");
            const char* key = attributeText(e, "key");
            // The pair sa and sb counts only when both are given; otherwise "key" names the output
            // and the input alike. With sa="colour", key="image" and no sb, both ends use "image".
            // With neither form, null is passed for both.
            const char* output = *sa && *sb ? sa : *key ? key : nullptr;
            const char* input = *sa && *sb ? sb : *key ? key : nullptr;
            if (output) {
                // A connector that isn't found is only reported; the link is made regardless.
                if (graph->getCompositor(from)->findOutput(output) < 0)
                    base::print("Error: Compositor %s has no output %s\n", a, output);
                if (graph->getCompositor(to)->findInput(input) < 0)
                    base::print("Error: Compositor %s has no input %s\n", b, input);
            }
            graph->link(from, to, output, input);
        } else if (e == "alias") {
            const char* compositorName = attributeText(e, "compositor");
            Compositor* compositor =
                *compositorName && resources ? resources->compositors.getIfLoaded(compositorName) : nullptr;
            // Always adds a new node, even if the compositor is already in the graph. This is how
            // one compositor can appear several times, each under its own name.
            if (compositor) nodes[attributeText(e, "name")] = graph->addCompositor(compositor);
        }
    }
    return graph;
}

// Writes the nodes first and the links after, because the reader needs each alias defined before a
// link uses it.
XMLElement writeGraph(const CompositorGraph& graph, const char* name, const CompositorNames& names) {
    const auto nameOf = [&](const Compositor* c) {
        // The output compositor is always "out", matching the root's attribute. Other names come
        // from the callback, with an empty string when there is no callback or it returns null.
        const char* n = c == Compositor::getOutput() ? "out" : names ? names(c) : nullptr;
        return n ? n : "";
    };
    XMLElement root("graph");
    root.setAttribute("name", name ? name : "");
    root.setAttribute("output", "out");
    std::vector<std::string> nodes;
    for (uint64_t j = 0; j < graph.getCompositorCount(); ++j) {
        const Compositor* c = graph.getCompositor(j);
        const char* n = nameOf(c);
        // A compositor's node at the index that indexOf gives keeps the plain name. Any other node
        // of it needs an alias: "blur" again at node 3 is written as "blur~3".
        if (graph.indexOf(c) == static_cast<int64_t>(j)) {
            nodes.emplace_back(n);
            continue;
        }
        char alias[64];
        snprintf(alias, sizeof alias, "%s~%d", n, static_cast<int>(j));
        nodes.emplace_back(alias);
        XMLElement* e = root.addChild("alias");
        e->setAttribute("name", alias);
        e->setAttribute("compositor", n);
    }
    for (const CompositorGraph::Link& link : graph.getLinks()) {
        if (link.from >= nodes.size() || link.to >= nodes.size()) continue;
        XMLElement* e = root.addChild("link");
        e->setAttribute("a", nodes[link.from].c_str());
        e->setAttribute("b", nodes[link.to].c_str());
        const char* outName = graph.getCompositor(link.from)->getOutputName(link.output);
        const char* inName = graph.getCompositor(link.to)->getInputName(link.input);
        // Equal names at both ends shrink to a single "key", which the reader applies to both;
        // differing names are written as "sa" and "sb".
        if (outName && inName && strcmp(outName, inName) == 0) {
            e->setAttribute("key", outName);
        } else {
            if (outName) e->setAttribute("sa", outName);
            if (inName) e->setAttribute("sb", inName);
        }
    }
    return root;
}

} // namespace base
