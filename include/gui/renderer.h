#pragma once

// The batching GL renderer every GUI draw goes through: a table of named images (small RGBA
// images share one 256 x 256 atlas page), a 2D transform, a clip stack, and primitives that
// are gathered into as few indexed draws as painter's order and clipping allow.

#include <gui/transform.h>

#include <base/vec.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gui {

class Font;
class Skin;
class IconList;
struct GeneratedImage;

class Renderer {
public:
    struct Vertex {
        float x, y; // screen position in GUI pixels
        float u, v;
        uint32_t colour; // 0xAARRGGBB: blue, green, red, alpha in memory
    };
    static_assert(sizeof(Vertex) == 20);

    struct Image {
        std::string name;
        bool named = false;
        uint32_t location = 0; // bit 31: atlas page in the low bits; else own GL texture (0 none)
        int width = 0, height = 0;
        float uScale = 0, vScale = 0;
        float uOffset = 0, vOffset = 0;
        int references = 0;
    };
    struct AtlasPlacement {
        int image, x, y, width, height;
    };
    struct AtlasPage {
        unsigned texture = 0;
        int width = 0, height = 0;
        std::vector<AtlasPlacement> placements;
    };
    struct Batch {
        std::vector<Rect> parts; // what its draws cover after clipping
        std::vector<Vertex> vertices;
        std::vector<uint16_t> indices;
        Rect scissor;
        Rect bounds; // union of its draws' unclipped screen rectangles
        unsigned texture = 0;
        float lineWidth = 0; // 0: triangles
        int index = 0;       // position in the frame's list
        int idleFrames = 0;  // flushes since a frame last used it
    };
    struct DrawCall {
        Rect scissor; // all zero: the previous scissor stays
        float lineWidth = 0;
        unsigned texture = 0;
        unsigned vertexArray = 0, vertexBuffer = 0, indexBuffer = 0;
        int indexCount = 0; // 0: idle this frame
        int idleFrames = 0;
    };
    // What the last flush drew.
    struct FrameStats {
        int draws = 0;
        int vertices = 0;
        int indices = 0;
    };

    // An image argument with this bit set is a raw GL texture name in its low 16 bits.
    static constexpr int RAW_TEXTURE = 0x10000;

    // Needs a current GL context; adds the white 1 x 1 image "blank" as image 0.
    Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;
    virtual ~Renderer();

    // Reference count of the renderer's users; release deletes it at 0.
    Renderer* addRef() {
        ++m_references;
        return this;
    }
    int release();
    int getRefCount() const { return m_references; }

    // The skin "default" from two colours; the caller owns it.
    virtual std::unique_ptr<Skin> createDefaultSkin(unsigned lineColour, unsigned backColour);
    // Rasterises params into the image name (replacing a row of that name); -1 for nothing.
    virtual int generateImage(const char* name, const GeneratedImage& params);

    // Image table.
    virtual int loadImage(const char* path);
    virtual int addImage(const char* name, int width, int height, int format, const void* pixels);
    virtual int createImage(const char* name, int width, int height, unsigned texture);
    virtual int findImage(const char* name) const;
    // format is a channel count 1-4; false for another one or an index outside the table.
    virtual bool updateImage(int index, int width, int height, int format, const void* pixels);
    virtual bool setImageSize(int index, int width, int height, unsigned texture);
    void setImagePath(const char* prefix);
    unsigned getImageCount() const { return static_cast<unsigned>(m_images.size()); }
    Point getImageSize(unsigned index) const;
    const char* getImageName(unsigned index) const;
    void addImageReference(unsigned index);
    void releaseImage(unsigned index);
    const Image* getImage(unsigned index) const {
        return index < m_images.size() ? &m_images[index] : nullptr;
    }
    const AtlasPage* getAtlasPage(unsigned index) const {
        return index < m_pages.size() ? &m_pages[index] : nullptr;
    }

    // Frame: begin, draws with pushClip / popClip in pairs, flush.
    virtual void begin(const Point& size, const Point& viewport);
    virtual void flush();
    void pushClip(const Rect& rect);
    void popClip();
    void pushRawClip(const Rect& rect);

    virtual void drawSkin(const Skin* skin, const Rect& rect, unsigned colour, int state,
                          const char* text = nullptr);
    virtual Point drawText(const Point& pos, const char* text, int length, const Font* font, int size,
                           unsigned colour);
    Point drawText(const Point& pos, const Font* font, int size, unsigned colour, const char* text,
                   int length = -1);
    virtual Point drawSkinText(const Point& pos, const char* text, int length, const Skin* skin, int state);
    virtual void drawSkinTextInRect(const Rect& rect, const char* text, int length, const Skin* skin,
                                    int state);
    virtual void drawRect(const Rect& rect, unsigned colour);
    virtual void drawIcon(const IconList* list, int icon, const Rect& rect, float angle, unsigned colour);
    // colour is 0xRRGGBB; alpha (0-1) becomes its top byte.
    virtual void drawImage(int image, const Rect& rect, float angle = 0, unsigned colour = 0xFFFFFF,
                           float alpha = 1);
    virtual void drawGradient(int image, const Rect& rect, unsigned colour1, unsigned colour2, bool vertical);
    virtual void drawLines(int count, const Point* points, float width, const Point& offset, unsigned colour);
    virtual void drawPolygon(int count, const Point* points, const Point& offset, unsigned colour);

    // Building blocks.
    static unsigned getProgram();
    static unsigned createTexture(int width, int height, int channels, const void* pixels);
    int addAtlasPage(int width, int height);
    bool placeInAtlas(int page, int image, const void* pixels);
    bool removeFromAtlas(int image);
    Batch* getBatch(const Rect& rect, int image, float lineWidth);
    void addQuad(const Rect& rect, int image, const Rect& source, const unsigned* colours, bool perVertex);
    void drawNinePatch(const Rect& rect, int image, const Rect& source, const uint16_t borders[4],
                       unsigned colour);
    Point addText(const Point& pos, const Font* font, int size, unsigned colour, const char* text,
                  int length);

    // The screen rectangle rect covers under the current transform.
    Rect toScreen(const Rect& rect) const;

    // The frame in progress and the last flush.
    int getBatchCount() const { return m_batchCount; }
    const Batch* getFrameBatch(int i) const {
        return i >= 0 && i < m_batchCount ? m_batches[i].get() : nullptr;
    }
    const FrameStats& getLastFrameStats() const { return m_stats; }
    // Draw calls (each with its vertex array and buffers) and batches kept between frames.
    size_t getDrawCallPoolSize() const { return m_drawCalls.size(); }
    size_t getBatchPoolSize() const { return m_batches.size(); }

    // Local to screen, set by the caller before drawing.
    Transform transform;

private:
    // The steps of a flush: the frame's batches into draw calls (how many took one), the
    // spare draw calls and batches idle too long dropped, and the draw calls drawn.
    size_t uploadBatches();
    void retireIdle(size_t accepted);
    void drawUploaded(int width, int height);
    Batch* newBatch();
    void drawRotated(int image, const Rect& rect, const Rect& source, float angle, unsigned colour);

    std::vector<AtlasPage> m_pages;
    std::vector<Image> m_images;
    std::string m_imagePath;
    std::vector<DrawCall> m_drawCalls;
    std::vector<Rect> m_clip;
    std::vector<Batch*> m_open; // the latest batch of each texture and line width
    Point m_viewport;
    // The frame's batches in drawing order; the objects are kept for later frames.
    std::vector<std::unique_ptr<Batch>> m_batches;
    int m_batchCount = 0;
    FrameStats m_stats;
    int m_references = 0;
    unsigned m_generation = 0; // of the GL context its pages were made in
};

} // namespace gui
