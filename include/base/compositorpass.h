#pragma once

// The passes of a compositor: one drawing operation each, run once a frame by the compiled
// chain into the frame buffer its target name resolves to. Main thread only; execute and
// the full-screen quad issue GL calls.

#include <base/hashmap.h>
#include <base/vec.h>

#include <cstdint>
#include <memory>
#include <string>

namespace base {

class Camera;
class FrameBuffer;
class Material;
class MaterialScheme;
class RenderQueue;
class Scene;
class Shader;
class Texture;

// Where passes find their materials and textures by name.
class CompositorResourceSource {
public:
    virtual ~CompositorResourceSource() = default;
    virtual Material* getMaterial(const char* name) = 0;
    virtual Texture* getTexture(const char* name) = 0;
};

class CompositorPass {
public:
    CompositorPass() = default;
    CompositorPass(const CompositorPass&) = delete;
    CompositorPass& operator=(const CompositorPass&) = delete;
    virtual ~CompositorPass() = default;
    // target is never null; camera and scene may be.
    virtual void execute(FrameBuffer* target, const Rect& viewport, RenderQueue* queue, Camera* camera,
                         Scene* scene) = 0;
    virtual void resolveMaterial(CompositorResourceSource& source) { (void)source; }
    // The camera slot the pass draws with; null for the chain's first.
    virtual const char* getCameraName() const { return nullptr; }
};

class CompositorPassClear : public CompositorPass {
public:
    enum Flags { COLOUR = 1, DEPTH = 2, STENCIL = 4 };
    // colour is 0xAARRGGBB.
    CompositorPassClear(int flags, uint32_t colour, float depth);
    // A null colour is all zero.
    CompositorPassClear(int flags, const Colour* colour, float depth);
    // Clears under full colour, depth and stencil masks, whatever the last material left, and
    // makes the render state bind its next scheme afresh. A viewport smaller than the target
    // clears only that rectangle.
    void execute(FrameBuffer* target, const Rect& viewport, RenderQueue* queue, Camera* camera,
                 Scene* scene) override;
    // The GL clear mask.
    unsigned getFlags() const { return m_mask; }
    Colour getColour() const { return Colour(m_red, m_green, m_blue, m_alpha); }
    float getDepth() const { return m_depth; }

private:
    float m_red, m_green, m_blue, m_alpha;
    float m_depth;
    unsigned m_mask;
};

class CompositorPassScene : public CompositorPass {
public:
    // A null or empty technique is the unnamed scheme.
    CompositorPassScene(uint8_t queue, const char* technique);
    CompositorPassScene(uint8_t first, uint8_t last, const char* technique);
    CompositorPassScene(uint8_t first, uint8_t last, const char* materialName, const char* technique);
    CompositorPassScene(uint8_t first, uint8_t last, Material* material, const char* technique);
    // Empties all queues, collects the scene's visible drawables and draws queues first to
    // last with the technique; the pass's own material, when it has one, is drawn in place
    // of every drawable's.
    void execute(FrameBuffer* target, const Rect& viewport, RenderQueue* queue, Camera* camera,
                 Scene* scene) override;
    void resolveMaterial(CompositorResourceSource& source) override;
    void setCamera(const char* name);
    const char* getCameraName() const override { return m_cameraName.get(); }
    uint8_t getFirst() const { return m_first; }
    uint8_t getLast() const { return m_last; }
    const char* getMaterialName() const { return m_materialName.get(); }
    Material* getMaterial() const { return m_material; }
    int getTechnique() const { return m_technique; }

private:
    uint8_t m_first, m_last;
    std::unique_ptr<char[]> m_materialName;
    int64_t m_technique = 0;
    std::unique_ptr<char[]> m_cameraName;
    Material* m_material = nullptr; // not owned
};

class CompositorPassQuad : public CompositorPass {
public:
    CompositorPassQuad(const char* materialName, const char* technique);
    CompositorPassQuad(Material* material, const char* technique);
    ~CompositorPassQuad() override;
    // Binds the material and draws the full-screen quad when its shader linked.
    void execute(FrameBuffer* target, const Rect& viewport, RenderQueue* queue, Camera* camera,
                 Scene* scene) override;
    void resolveMaterial(CompositorResourceSource& source) override;
    void setMaterial(Material* material, const char* technique, bool owned);
    // Sets the texture on the pass's scheme, making the material private first.
    void setTexture(const char* sampler, Texture* texture, bool compile);
    // Looked up by resolveMaterial.
    void setTextureFile(const char* sampler, const char* file);
    // The scheme of the technique, else the first; null without a material.
    MaterialScheme* getScheme() const;
    // Replaces a shared material by a clone of its own.
    void makeMaterialPrivate();
    // Names the shader that gives each pixel the texel at the same place of the one texture it
    // samples (the compositor file's reader names the engine's copy shader so).
    void setCopyShader(const Shader* shader) { m_copyShader = shader; }
    // What the pass copies unchanged over its whole viewport: the one texture its scheme's
    // samplers name, while the scheme draws with the linked copy shader, without blending,
    // depth test, front culling, wireframe or channel mask; else null.
    const Texture* getCopiedTexture() const;
    Material* getMaterial() const { return m_material; }
    const char* getMaterialName() const { return m_materialName.get(); }
    bool ownsMaterial() const { return m_owned; }
    int getTechnique() const { return m_technique; }

    struct TextureBinding {
        std::string file; // a name still to be looked up; empty when none
        Texture* texture = nullptr;
    };
    const HashMap<TextureBinding>& getTextures() const { return m_textures; }

    // The one full-screen quad of every quad pass: four vertices (clip x, y, then u, v) on
    // attribute locations 0 and 3, a triangle strip. Made on first use and kept.
    static unsigned getQuadVertexArray();
    static void drawQuad();

private:
    void releaseMaterial();

    std::unique_ptr<char[]> m_materialName;
    int64_t m_technique = 0;
    Material* m_material = nullptr; // deleted when owned
    bool m_owned = false;
    const Shader* m_copyShader = nullptr;
    HashMap<TextureBinding> m_textures;
};

// Draws one attachment of a named compositor buffer over its target with the full-screen
// quad; nothing while that buffer's placeholder is empty.
class CompositorPassCopy : public CompositorPass {
public:
    // subscript: -1 the depth attachment, 0 to 3 a colour attachment.
    CompositorPassCopy(const char* source, int subscript);
    ~CompositorPassCopy() override;
    void execute(FrameBuffer* target, const Rect& viewport, RenderQueue* queue, Camera* camera,
                 Scene* scene) override;
    const char* getSource() const { return m_source.get(); }
    int getSubscript() const { return m_subscript; }

private:
    std::unique_ptr<char[]> m_source;
    int m_subscript;
    std::unique_ptr<Material> m_material; // samples the placeholder
};

} // namespace base
