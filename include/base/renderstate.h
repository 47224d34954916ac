#pragma once

// What travels with the render queues to every drawable's draw: the automatic shader
// variables, the camera, the scheme id a pass asks for, the scheme bound last and the
// viewport of the frame buffer bound last, so that consecutive draws skip redundant binds.

#include <base/bounds.h>
#include <base/matrix.h>
#include <base/vec.h>

#include <memory>
#include <utility>
#include <vector>

namespace base {

class AutoVariableSource;
class Camera;
class Drawable;
class FrameBuffer;
class Material;
class MaterialScheme;

class RenderState {
public:
    RenderState();
    RenderState(const RenderState&) = delete;
    RenderState& operator=(const RenderState&) = delete;
    ~RenderState();

    // A non-null camera also goes to the automatic variables.
    void setCamera(Camera* camera);
    Camera* getCamera() const { return m_camera; }
    AutoVariableSource* getAutoVariables() const { return m_autoVariables.get(); }

    // Null is the screen. Binds with the full viewport unless the frame buffer is current.
    void setTarget(FrameBuffer* frameBuffer);
    // Binds unless the frame buffer is current with this viewport already.
    void setTarget(FrameBuffer* frameBuffer, const Rect& viewport);
    const Rect& getViewport() const { return m_viewport; }

    void setSchemeId(int id) { m_schemeId = id; }
    // Null or "" selects the unnamed scheme.
    void setScheme(const char* name);
    int getSchemeId() const { return m_schemeId; }

    // Bound in place of every drawable's material while set.
    void setMaterialOverride(Material* material) { m_materialOverride = material; }
    Material* getMaterialOverride() const { return m_materialOverride; }

    // Null binds the "none" shader; the scheme bound last only re-sends its automatic
    // variables.
    void bindScheme(MaterialScheme* scheme);
    // The override when set, else the material: its scheme of the current id, else its first.
    void bindMaterial(Material* material);
    MaterialScheme* getScheme() const { return m_scheme; }
    // Forgets the scheme bound last, so that the next bind sets its whole state again.
    void resetScheme() { m_scheme = nullptr; }

    // What the scene passes of a watched scheme drew since the record was last cleared (a
    // compositor chain clears it as it starts, and so does finish): the box of each drawable
    // drawn, as Drawable::getDrawnBox tells it, in the space of the first pass's camera (its
    // projection by its view when that is affine, else the world's). Not known when one could
    // not tell, or when a later pass saw another space or viewport.
    struct DrawnBoxes {
        bool drawn = false; // a pass of the scheme ran
        bool known = true;
        Matrix space;
        // The size of a pixel of the viewport in the space's x and y; zero in the world's.
        vec2 pixel;
        std::vector<BoundingBox> boxes;
        void add(const Drawable& drawable);
    };
    // From the next pass of the scheme on, until the state ends.
    void watchDrawn(int schemeId);
    void clearDrawn();
    // The record of the current scheme when watched, marked drawn; else null.
    DrawnBoxes* recordDrawn();
    // Null unless a pass of the watched scheme ran since the last clear.
    const DrawnBoxes* getDrawn(int schemeId) const;

    // End of the frame: the unnamed scheme, default blend and render state, no vertex array or
    // buffers, and the screen bound with its full viewport.
    void finish();

private:
    std::unique_ptr<AutoVariableSource> m_autoVariables;
    Camera* m_camera = nullptr;
    MaterialScheme* m_scheme = nullptr;
    Material* m_materialOverride = nullptr;
    int m_schemeId = 0;
    Rect m_viewport;
    std::vector<std::pair<int, DrawnBoxes>> m_drawn; // by scheme id
};

// Clears colour and depth of the bound frame buffer.
void clearColourAndDepth();

} // namespace base
