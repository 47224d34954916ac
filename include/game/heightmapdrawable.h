#pragma once

// Draws a landscape's visible patches as triangle strips. Each patch's arrays are mirrored
// into its own vertex and index buffers with a vertex array (position, normal, and the morph
// normal and height as the tangent), made, re-uploaded and freed through the landscape's
// geometry delegates. Each draw first runs one level-of-detail step with the draw's camera.
// Where the frame's shadow pass told what it drew, the triangles that no caster stands over
// are drawn without the light's depth map (the material's "unshadowed" and "flat lit").

#include <base/bounds.h>
#include <base/drawable.h>
#include <base/matrix.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace base {
class ShaderVars;
}

class Landscape;
struct PatchGeometry;

class HeightmapDrawable : public base::Drawable {
public:
    // Binds the geometry delegates of the landscape, which must outlive the patches' buffers.
    explicit HeightmapDrawable(Landscape* landscape);
    ~HeightmapDrawable() override;

    // Nothing without a material, or in a scheme the material does not have (so a shadow
    // pass neither draws the terrain nor moves its level of detail).
    void draw(base::RenderState& state) override;

    void createPatchBuffers(PatchGeometry* geometry);
    void destroyPatchBuffers(PatchGeometry* geometry);
    void updatePatchBuffers(PatchGeometry* geometry);

    static base::ShaderVars* createShaderVars();
    static void destroyShaderVars(base::ShaderVars* vars);

private:
    struct PatchBuffers;
    // Orders the patch's buffer by whether each triangle lies under one of m_near (in the
    // light's space by toShadow), uploading it when that changed.
    void splitUnderCasters(PatchGeometry& geometry, const Matrix& toShadow);

    // The phases of draw: the kinds of patch the pass may draw with schemes of their own, the
    // light's space, the shadow pass's casters, each visible patch's kinds, the patches by
    // distance, and each kind's scheme and draws.
    struct DrawPlan;
    void chooseKinds(const base::RenderState& state, DrawPlan& plan) const;
    void findShadow(DrawPlan& plan) const;
    void gatherCasters(base::RenderState& state, DrawPlan& plan);
    unsigned assignKinds(const DrawPlan& plan);
    uint16_t patchKinds(PatchGeometry& geometry, const DrawPlan& plan, bool& unbound);
    void sortNearestFirst(const vec3& eye);
    bool bindKind(base::RenderState& state, unsigned kind, int schemeId);
    void drawParts(unsigned kind);

    Landscape* m_landscape; // the terrain's
    // What createPatchBuffers made for each patch, until destroyPatchBuffers; the patch's
    // userData points at its entry.
    std::unordered_map<const PatchGeometry*, std::unique_ptr<PatchBuffers>> m_patchBuffers;
    std::vector<std::pair<float, uint32_t>> m_order; // scratch of draw: the visible patches by distance
    // Scratch of draw: the kinds of each visible patch's parts, the shadow pass's casters in
    // the light's space, those over the patch at hand, its vertices there, which of its
    // triangles lie under one and its split list.
    std::vector<uint16_t> m_kinds;
    std::vector<BoundingBox> m_casters;
    std::vector<BoundingBox> m_near;
    std::vector<vec3> m_light;
    std::vector<uint8_t> m_under;
    std::vector<uint16_t> m_split;
};
