/*
 * Collects the 2D shapes of one GUI frame into batches and draws them with OpenGL in a single
 * pass. A frame runs from begin(), which sets the base clip, through the draw calls to flush(),
 * which uploads the batches, draws them and empties the clip stack. Each shape goes through
 * getBatch(), which picks a batch by texture, line width, clip and overlap, and the caller then
 * appends transformed vertices and 16-bit indices. Images live in shared atlas pages where they
 * fit and in textures of their own otherwise, so shapes from one page can share a batch. The
 * shader program is shared by all renderers and rebuilt when the GL context generation changes.
 */
#include "textureshelf_local.h"

#include <gui/renderer.h>

#include <gui/font.h>
#include <gui/generatedimage.h>
#include <gui/iconlist.h>
#include <gui/skin.h>

#include <base/image.h>
#include <base/opengl.h>
#include <base/print.h>
#include <base/texture.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace gui {

namespace {

// Top bit of Image::location. When it is set, the other bits are an index into m_pages, so page 0
// is stored as 0x80000000; when it is clear, the whole value is a GL texture name, with 0 for no
// texture.
constexpr uint32_t IN_ATLAS = 0x80000000u;
// Indices are 16 bits wide, so a batch can address vertices 0 to 65535. getBatch() stops reusing a
// batch once it holds more than this many.
constexpr size_t MAX_BATCH_VERTICES = 65500;
// Frames a spare draw call or batch is kept for.
constexpr int KEEP_IDLE_FRAMES = 3;

// Shared edges count as inside, so a rectangle is inside itself.
bool isInside(const Rect& a, const Rect& b) {
    return a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;
}

// The result is not clamped: rectangles that do not meet give a negative extent. Spans 0..10 and
// 20..30 give x = 20 and width = -10, which uploadBatches() later drops as an empty scissor.
Rect intersect(const Rect& a, const Rect& b) {
    const int x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    return Rect(x, y, std::min(a.x + a.width, b.x + b.width) - x,
                std::min(a.y + a.height, b.y + b.height) - y);
}

// Edges are half-open, so rectangles that merely touch do not overlap. Atlas neighbours and
// adjacent widgets depend on that.
bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool same(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Gives the size of one texel in texture coordinates. An empty image gets 0 instead of a division
// by zero.
float inverse(int size) {
    return size != 0 ? 1.0f / static_cast<float>(size) : 0.0f;
}

// Inclusive box of points moved by offset.
Rect pointBox(int count, const Point* points, const Point& offset) {
    // The first point seeds the box, so count must be at least 1; drawLines() and drawPolygon()
    // check this before calling.
    int x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
    for (int i = 1; i < count; ++i) {
        x0 = std::min(x0, points[i].x);
        y0 = std::min(y0, points[i].y);
        x1 = std::max(x1, points[i].x);
        y1 = std::max(y1, points[i].y);
    }
    // A lone point has no extent. Otherwise both end points are covered, hence the + 1: x values 3
    // and 7 give a width of 5.
    if (count == 1) return Rect(x0 + offset.x, y0 + offset.y, 0, 0);
    return Rect(x0 + offset.x, y0 + offset.y, x1 - x0 + 1, y1 - y0 + 1);
}

// Colours are packed with alpha in the top byte and blue in the lowest. Read as four bytes on a
// little-endian machine they arrive blue first, and the bgra swizzle puts red back in front.
const char* const vertexShader =
    "attribute vec2 vertex;attribute vec2 texcoord;attribute vec4 colour;uniform mat4 transform;varying vec2 "
    "uv;varying vec4 col;void main() { gl_Position=transform*vec4(vertex.xy,0,1); col=colour.bgra; "
    "uv=texcoord; }";
// The vertex colour multiplies the texel, so sampling a white texel gives the plain colour. That
// is how untextured shapes use the same shader as images.
const char* const fragmentShader = "varying vec2 uv;varying vec4 col;uniform sampler2D image;void main() { "
                                   "gl_FragColor = col * texture2D(image, uv); }";

// The shader's attribute locations.
constexpr GLuint VERTEX_ATTRIBUTE = 0, TEXCOORD_ATTRIBUTE = 3, COLOUR_ATTRIBUTE = 4;

// Binds a draw call's vertex array and buffers, making them on its first use.
void bindDrawCall(Renderer::DrawCall& d) {
    using Vertex = Renderer::Vertex;
    if (d.vertexArray) {
        // Bound through its own vertex array, so no other array's index binding changes.
        glBindVertexArray(d.vertexArray);
        // The array buffer binding is not part of vertex array state, so it has to be set again
        // here for the glBufferData call in uploadBatches() to reach this draw call's buffer.
        glBindBuffer(GL_ARRAY_BUFFER, d.vertexBuffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.indexBuffer);
        return;
    }
    // The vertex array must be bound before the rest, because it records the index buffer binding,
    // the attribute layout and the enabled attributes that follow.
    glGenVertexArrays(1, &d.vertexArray);
    glBindVertexArray(d.vertexArray);
    glGenBuffers(1, &d.vertexBuffer);
    glGenBuffers(1, &d.indexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, d.vertexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.indexBuffer);
    const GLsizei stride = sizeof(Vertex);
    // Each pointer call captures the buffer bound to GL_ARRAY_BUFFER at that moment, so the vertex
    // buffer has to be bound already. Later uploads keep the buffer name, so this layout is set
    // just once.
    glVertexAttribPointer(VERTEX_ATTRIBUTE, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(Vertex, x)));
    glVertexAttribPointer(TEXCOORD_ATTRIBUTE, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(Vertex, u)));
    // Normalised, so a byte of 255 reaches the shader as 1.0.
    glVertexAttribPointer(COLOUR_ATTRIBUTE, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<const void*>(offsetof(Vertex, colour)));
    glEnableVertexAttribArray(VERTEX_ATTRIBUTE);
    glEnableVertexAttribArray(TEXCOORD_ATTRIBUTE);
    glEnableVertexAttribArray(COLOUR_ATTRIBUTE);
}

// Zero names belong to a draw call that was never bound and are skipped. The names are not reset
// afterwards, so the entry must be dropped once this returns.
void deleteDrawCall(Renderer::DrawCall& d) {
    if (d.vertexArray) glDeleteVertexArrays(1, &d.vertexArray);
    if (d.vertexBuffer) glDeleteBuffers(1, &d.vertexBuffer);
    if (d.indexBuffer) glDeleteBuffers(1, &d.indexBuffer);
}

// Shared by all renderers and checked against the context generation in getProgram().
GLuint s_program = 0;
GLuint s_transformProgram = 0; // the program s_transform was looked up in
// Location of the transform uniform, valid just for s_transformProgram. OpenGL ignores a uniform
// upload to -1.
GLint s_transform = -1;
unsigned s_programGeneration = 0;

} // namespace

// Needs a current GL context, since it builds the program and the first atlas page. The generation
// is kept so that the destructor can hand the pages back under the context they were made in.
Renderer::Renderer() : m_generation(base::getGLContextGeneration()) {
    getProgram();
    const unsigned char white[4] = {255, 255, 255, 255};
    // This must stay the first image added. It gets index 0, which drawRect(), drawLines() and
    // drawPolygon() pass as their image, and it lands at the corner of page 0, so texture
    // coordinate 0,0 used by lines and polygons falls on its white texel.
    addImage("blank", 1, 1, base::Texture::RGBA8, white);
}

Renderer::~Renderer() {
    for (DrawCall& d : m_drawCalls) deleteDrawCall(d);
    // Page textures go to the shelf instead of being deleted, and addAtlasPage() of a later
    // renderer can take one of the same size.
    for (const AtlasPage& p : m_pages)
        shelf::give(shelf::Kind::Atlas, p.texture, p.width, p.height, m_generation);
}

// Drops one reference and deletes the renderer at zero, so a caller that gets 0 must not touch it
// again. The count is copied first because the member is gone after the delete.
int Renderer::release() {
    const int left = --m_references;
    if (left == 0) delete this;
    return left;
}

// Images

unsigned Renderer::getProgram() {
    // One program for each GL context: the name of an earlier context's means nothing here.
    if (s_program && s_programGeneration == base::getGLContextGeneration() && glIsProgram(s_program))
        return s_program;
    // The cached uniform location belongs to the old program. Resetting it along with the program
    // makes drawUploaded() look it up again, even if the new program happens to get the same name.
    s_programGeneration = base::getGLContextGeneration();
    s_transformProgram = 0;
    s_transform = -1;
    GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(vs, 1, &vertexShader, nullptr);
    glCompileShader(vs);
    GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(fs, 1, &fragmentShader, nullptr);
    glCompileShader(fs);
    s_program = glCreateProgram();
    glAttachShader(s_program, vs);
    glAttachShader(s_program, fs);
    // Attribute locations take effect at link time, so they have to be bound before glLinkProgram.
    // They must match the numbers bindDrawCall() uses for its pointers.
    glBindAttribLocation(s_program, VERTEX_ATTRIBUTE, "vertex");
    glBindAttribLocation(s_program, TEXCOORD_ATTRIBUTE, "texcoord");
    glBindAttribLocation(s_program, COLOUR_ATTRIBUTE, "colour");
    glLinkProgram(s_program);
    char log[1024] = {};
    GLsizei length = 0;
    glGetProgramInfoLog(s_program, sizeof(log), &length, log);
    if (log[0]) base::print("%s\n", log);
    return s_program;
}

// Returns the GL name of a texture of its own, or 0 on failure; the image code reads a location of
// 0 as having no texture.
unsigned Renderer::createTexture(int width, int height, int channels, const void* pixels) {
    base::Texture t = base::Texture::createFromPixels(width, height, channels, pixels, false);
    if (!t.id) return 0;
    t.setWrap(1, 1, 1);
    return t.id;
}

// Appends a page and returns its index, either from a texture taken off the shelf or from a new
// one.
int Renderer::addAtlasPage(int width, int height) {
    AtlasPage page;
    // A page an ended renderer gave back is cleared to what a new one holds.
    page.texture = shelf::take(shelf::Kind::Atlas, width, height);
    if (page.texture) {
        // Holds nothing but zeros and is shared by all calls, so it only has to grow: a buffer
        // made for a large page also clears a smaller one. A 256 by 256 page needs 65536 entries.
        static std::vector<uint32_t> clear;
        if (clear.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
            clear.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, clear.data());
    } else {
        base::Texture t = base::Texture::create2D(width, height, base::Texture::RGBA8, nullptr, false);
        if (t.id) t.setWrap(1, 1, 1);
        page.texture = t.id;
    }
    page.width = width;
    page.height = height;
    // Images refer to their page by its position in this list, so pages may be appended but not
    // removed or reordered.
    m_pages.push_back(std::move(page));
    return static_cast<int>(m_pages.size()) - 1;
}

// Finds room on the page for an image whose size is already set, uploads its pixels and points the
// image at the spot. On false the image and the page are unchanged, so the caller can fall back to
// a separate texture.
bool Renderer::placeInAtlas(int page, int image, const void* pixels) {
    if (page < 0 || page >= static_cast<int>(m_pages.size()) || image < 0 ||
        image >= static_cast<int>(m_images.size()))
        return false;
    AtlasPage& p = m_pages[page];
    Image& im = m_images[image];
    if (im.width <= 0 || im.height <= 0 || im.width > p.width || im.height > p.height) return false;
    int x = -1, y = -1;
    if (p.placements.empty()) {
        x = y = 0;
    } else {
        // Tests one candidate corner: the image must end within the page and overlap none of the
        // placements. Candidates come from existing placements, so they cannot be negative.
        auto free = [&](int cx, int cy) {
            if (cx + im.width > p.width || cy + im.height > p.height) return false;
            const Rect r(cx, cy, im.width, im.height);
            for (const AtlasPlacement& q : p.placements) {
                if (overlaps(r, Rect(q.x, q.y, q.width, q.height))) return false;
            }
            return true;
        };
        // The candidates are the spots right of and below each placed image, and the first free
        // one wins. With just a 1 by 1 image at 0,0, a 16 by 16 image lands at 1,0. No gap is left
        // between neighbours, which is why addQuad() insets its texture coordinates.
        for (const AtlasPlacement& q : p.placements) {
            if (free(q.x + q.width, q.y)) {
                x = q.x + q.width;
                y = q.y;
                break;
            }
            if (free(q.x, q.y + q.height)) {
                x = q.x;
                y = q.y + q.height;
                break;
            }
        }
        if (x < 0) return false;
    }
    // Null pixels reserve the space without writing to it.
    if (pixels) {
        glBindTexture(GL_TEXTURE_2D, p.texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, im.width, im.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    im.location = static_cast<uint32_t>(page) | IN_ATLAS;
    // Scales are per page texel, not per image, and the offset moves the image's own texel 0 to
    // its place. On a page 256 wide, x = 64 gives an offset of 0.25.
    im.uScale = inverse(p.width);
    im.vScale = inverse(p.height);
    im.uOffset = static_cast<float>(x) / static_cast<float>(p.width);
    im.vOffset = static_cast<float>(y) / static_cast<float>(p.height);
    p.placements.push_back({image, x, y, im.width, im.height});
    return true;
}

// Frees the image's space on its page and leaves it without a texture. Returns false, changing
// nothing, for a bad index or an image outside the atlas. The scales still describe the page
// afterwards, so a caller has to set them along with the new location.
bool Renderer::removeFromAtlas(int image) {
    if (image < 0 || image >= static_cast<int>(m_images.size())) return false;
    Image& im = m_images[image];
    if (!(im.location & IN_ATLAS)) return false;
    const unsigned page = im.location & ~IN_ATLAS;
    if (page < m_pages.size()) {
        std::vector<AtlasPlacement>& list = m_pages[page].placements;
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].image == image) {
                // The last placement fills the gap, so the list does not keep its order. Nothing
                // stores positions in it.
                list[i] = list.back();
                list.pop_back();
                break;
            }
        }
    }
    im.location = 0;
    im.uOffset = im.vOffset = 0;
    return true;
}

// Adds an image and returns its index. The entry is created first because placeInAtlas() reads the
// size from it.
int Renderer::addImage(const char* name, int width, int height, int format, const void* pixels) {
    if (m_pages.empty()) addAtlasPage(256, 256);
    const int index = createImage(name, width, height, 0);
    // Pages hold RGBA8 texels, so other formats get a texture of their own, as does an image that
    // finds no room, such as one 300 wide on the 256 page. In that case the scales set by
    // createImage() already suit the separate texture.
    if (!(format == base::Texture::RGBA8 && placeInAtlas(0, index, pixels))) {
        m_images[index].location = createTexture(width, height, format, pixels);
    }
    return index;
}

// Appends an entry whose scales treat the texture as holding this image alone. Names are not
// checked for duplicates. Indices are handed out to callers, so entries must keep their positions.
int Renderer::createImage(const char* name, int width, int height, unsigned texture) {
    Image im;
    if (name && *name) {
        im.name = name;
        im.named = true;
    }
    im.width = width;
    im.height = height;
    im.uScale = inverse(width);
    im.vScale = inverse(height);
    im.location = texture;
    m_images.push_back(std::move(im));
    return static_cast<int>(m_images.size()) - 1;
}

// Returns the first match, so of two images with one name the earlier is found. Null is looked up
// as the empty name, which unnamed images carry; -1 means no match.
int Renderer::findImage(const char* name) const {
    if (!name) name = "";
    for (size_t i = 0; i < m_images.size(); ++i) {
        if (strcmp(m_images[i].name.c_str(), name) == 0) return static_cast<int>(i);
    }
    return -1;
}

// The image is named by the path without the prefix, and that is the name findImage() expects.
// Loading one path twice adds a second image. The channel count is passed on as the texture
// format. Returns -1 when no pixels could be loaded.
int Renderer::loadImage(const char* path) {
    if (!path) path = "";
    const std::string file = m_imagePath + path;
    base::Image image = base::Image::loadPNG(file.c_str());
    if (!image.getData()) return -1;
    return addImage(path, image.getWidth(), image.getHeight(), image.getChannels(), image.getData());
}

// Replaces the pixels and size of an image while its index stays the same. Where the new pixels go
// depends on the current location: an atlas page, no texture yet, or a texture of its own.
bool Renderer::updateImage(int index, int width, int height, int format, const void* pixels) {
    if (index < 0 || index >= static_cast<int>(m_images.size())) return false;
    if (format < base::Texture::R8 || format > base::Texture::RGBA8) return false;
    Image& im = m_images[index];
    if (im.location & IN_ATLAS) {
        const int page = static_cast<int>(im.location & ~IN_ATLAS);
        // The old space is released before the new search, so the image can go back into it. This
        // also zeroes the offsets, which the separate texture below relies on.
        removeFromAtlas(index);
        im.width = width;
        im.height = height;
        // Tries the same page first; success sets the scales and offsets for it. Otherwise the
        // image moves to its own texture for good, as the later branches never return it to the
        // atlas.
        if (format == base::Texture::RGBA8 && placeInAtlas(page, index, pixels)) return true;
        im.location = createTexture(width, height, format, pixels);
        im.uScale = inverse(width);
        im.vScale = inverse(height);
        return true;
    }
    if (im.location == 0) {
        im.width = width;
        im.height = height;
        return setImageSize(index, width, height, createTexture(width, height, format, pixels));
    }
    const auto f = static_cast<base::Texture::Format>(format);
    // The texture keeps its name and is refilled at the new size. Batches already built this frame
    // hold just that name, so they will show the new pixels too when flush() draws them.
    glBindTexture(GL_TEXTURE_2D, im.location);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(base::Texture::getInternalFormat(f)), width, height, 0,
                 base::Texture::getPixelFormat(f), GL_UNSIGNED_BYTE, pixels);
    return setImageSize(index, width, height, im.location);
}

// Points an image at a whole texture of the given size. Taking it off the atlas first clears the
// offsets, so texel 0 of the image is texel 0 of the texture.
bool Renderer::setImageSize(int index, int width, int height, unsigned texture) {
    if (index < 0 || index >= static_cast<int>(m_images.size())) return false;
    removeFromAtlas(index);
    Image& im = m_images[index];
    im.width = width;
    im.height = height;
    im.location = texture;
    im.uScale = inverse(width);
    im.vScale = inverse(height);
    return true;
}

void Renderer::setImagePath(const char* prefix) {
    m_imagePath = prefix ? prefix : "";
}

Point Renderer::getImageSize(unsigned index) const {
    if (index >= m_images.size()) return Point(0, 0);
    return Point(m_images[index].width, m_images[index].height);
}

// The pointer is into the image's own string and may not survive an image being added, since the
// list can move its entries. A bad index gives an empty string.
const char* Renderer::getImageName(unsigned index) const {
    return index < m_images.size() ? m_images[index].name.c_str() : "";
}

void Renderer::addImageReference(unsigned index) {
    if (index < m_images.size()) ++m_images[index].references;
}

// The count stops at zero, so an extra release does no harm to it. Reaching zero frees nothing
// here.
void Renderer::releaseImage(unsigned index) {
    if (index < m_images.size() && m_images[index].references > 0) --m_images[index].references;
}

// Frame

void Renderer::begin(const Point& size, const Point& viewport) {
    // The base clip is already in screen units and skips the transform. flush() reads its size
    // back as the GUI size, so it must stay at the front of the stack until then.
    m_clip.push_back(Rect(0, 0, size.x, size.y));
    m_viewport = viewport;
}

namespace {
// Screen coordinates and extents stay within +-2^29, so that a position plus an extent fits an
// int; NaN becomes 0.
int screenInt(double v) {
    // Two values at the limit add up to 2^30, still below the int maximum of 2^31 - 1.
    constexpr double limit = 1 << 29;
    // NaN is the one value that differs from itself. It has to be caught before the cast, which is
    // undefined for it, as it is for values out of int range.
    if (!(v == v)) return 0;
    if (v >= limit) return 1 << 29;
    if (v <= -limit) return -(1 << 29);
    return static_cast<int>(v);
}
} // namespace

// Maps a rectangle through the current transform to a box in whole screen units, used for
// clipping, overlap tests and scissors.
Rect Renderer::toScreen(const Rect& r) const {
    const Transform& t = transform;
    // The far edges are sums of floats: in int they could overflow.
    const float x0 = static_cast<float>(r.x), y0 = static_cast<float>(r.y);
    const float x1 = x0 + static_cast<float>(r.width), y1 = y0 + static_cast<float>(r.height);
    const float X0 = t.a * x0 + t.c * y0 + t.tx, Y0 = t.b * x0 + t.d * y0 + t.ty;
    const float X1 = t.a * x1 + t.c * y1 + t.tx, Y1 = t.b * x1 + t.d * y1 + t.ty;
    if (t.b == 0 && t.c == 0) {
        // Without rotation the near edge rounds down and the far edge up, so partly covered pixels
        // count. With a scale of 1.5, x = 1 and width 1 span 1.5 to 3.0 and give left 1, width 2.
        const int left = screenInt(std::floor(X0)), top = screenInt(std::floor(Y0));
        return Rect(left, top, screenInt(double(std::ceil(X1)) - left),
                    screenInt(double(std::ceil(Y1)) - top));
    }
    // A rotation can put the second corner left of or above the first, so the minimum gives the
    // origin and the absolute distance the extent.
    const int ax = screenInt(X0), ay = screenInt(Y0), bx = screenInt(X1), by = screenInt(Y1);
    return Rect(std::min(ax, bx), std::min(ay, by), screenInt(std::fabs(double(bx) - ax) + 1),
                screenInt(std::fabs(double(by) - ay) + 1));
}

// Intersecting with the enclosing clip means a nested clip can shrink the visible area but not
// widen it. The transform is applied now, so changing it later does not move a clip already
// pushed.
void Renderer::pushClip(const Rect& rect) {
    const Rect s = toScreen(rect);
    m_clip.push_back(m_clip.empty() ? s : intersect(s, m_clip.back()));
}

void Renderer::popClip() {
    assert(m_clip.size() > 1 && "popClip without pushClip");
    // The last entry stays, because flush() and getBatch() need the base clip that begin() pushed.
    if (m_clip.size() > 1) m_clip.pop_back();
}

// Skips the intersection, so this clip may reach beyond the enclosing one. It still goes through
// the transform and is undone by popClip().
void Renderer::pushRawClip(const Rect& rect) {
    m_clip.push_back(toScreen(rect));
}

// Hands out the next batch in draw order, reusing one from an earlier frame when there is one.
// Clearing the vectors keeps their memory. Bounds, texture, line width and scissor are left stale,
// and getBatch() sets them. Batches are held by pointer, so those in m_open stay valid while
// m_batches grows.
Renderer::Batch* Renderer::newBatch() {
    if (m_batchCount == static_cast<int>(m_batches.size())) m_batches.push_back(std::make_unique<Batch>());
    Batch* b = m_batches[m_batchCount].get();
    b->parts.clear();
    b->vertices.clear();
    b->indices.clear();
    b->index = m_batchCount++;
    return b;
}

// Returns the batch a shape should be appended to, or null when the shape lies outside the clip or
// the image index is invalid. The rectangle is in local units, and the caller must use the same
// transform for its vertices. It may return an older batch if drawing the shape that early changes
// nothing on screen.
Renderer::Batch* Renderer::getBatch(const Rect& rect, int image, float lineWidth) {
    const Rect S = toScreen(rect);
    if (image < 0 || m_clip.empty()) return nullptr;
    const Rect C = m_clip.back();
    if (S.x >= C.x + C.width || S.x + S.width <= C.x || S.y >= C.y + C.height || S.y + S.height <= C.y)
        return nullptr;

    unsigned texture;
    // Text passes a GL texture name in the low 16 bits in place of an image index.
    if (image & RAW_TEXTURE) {
        texture = static_cast<unsigned>(image & 0xFFFF);
    } else {
        if (image >= static_cast<int>(m_images.size())) return nullptr;
        const Image& im = m_images[image];
        // Images on one page resolve to the same texture, which is what lets them share a batch.
        texture = (im.location & IN_ATLAS) ? m_pages[im.location & ~IN_ATLAS].texture : im.location;
    }

    // m_open keeps the latest batch for each pair of texture and line width, so at most one entry
    // can match.
    Batch* B = nullptr;
    size_t openSlot = m_open.size();
    for (size_t i = 0; i < m_open.size(); ++i) {
        if (m_open[i]->texture == texture && m_open[i]->lineWidth == lineWidth) {
            B = m_open[i];
            openSlot = i;
            break;
        }
    }
    // R is the scissor to try to keep. Without a matching batch it is the last batch's, because
    // consecutive batches with equal scissors need just one glScissor call.
    const Rect R = B ? B->scissor : m_batchCount > 0 ? m_batches[m_batchCount - 1]->scissor : C;
    const Rect V = intersect(S, C);

    Rect scissor;
    bool fresh = !B;
    // R can stay if it shows all of the visible part and nothing of the shape beyond the clip.
    // With R spanning 0..100 and the clip 0..50, a shape at 10..30 passes, while one at 40..60
    // fails because R would show 50..60 as well.
    if (same(R, C) || (isInside(V, R) && isInside(intersect(S, R), C))) {
        scissor = R;
    } else if (isInside(V, R)) {
        // R is wider than the clip: narrow the batch to it when nothing it holds spills out.
        scissor = C;
        // Bounds cover whole shapes, not their clipped parts, so a batch whose bounds lie in the
        // clip loses nothing to the tighter scissor. The later batches are tested and narrowed
        // too, which keeps the run on one scissor. Without a matching batch there is nothing to
        // narrow.
        bool narrow = B != nullptr;
        for (int i = B ? B->index : m_batchCount; narrow && i < m_batchCount; ++i) {
            if (!isInside(m_batches[i]->bounds, C)) narrow = false;
        }
        if (narrow) {
            for (int i = B->index; i < m_batchCount; ++i) m_batches[i]->scissor = C;
        } else {
            fresh = true;
        }
    } else {
        fresh = true;
        // Walks outwards through the clips while the shape would still show nothing beyond the
        // current one, and takes the widest that works. A shape well inside a nested clip thus
        // gets its parent's scissor, which more shapes can share. Entry 0 is used just when it is
        // alone on the stack.
        int i = static_cast<int>(m_clip.size()) - 1;
        while (i > 1 && isInside(intersect(S, m_clip[i - 1]), C)) --i;
        scissor = m_clip[i];
    }

    if (B && !fresh) {
        if (B->vertices.size() > MAX_BATCH_VERTICES) {
            fresh = true;
        } else {
            // Joining B draws the shape at B's place in the order, before the batches that follow
            // it. If it overlaps a part of one of those, it would end up underneath: a label drawn
            // over a panel, for instance, must not join a text batch older than the panel.
            for (int i = B->index + 1; i < m_batchCount && !fresh; ++i) {
                for (const Rect& part : m_batches[i]->parts) {
                    if (overlaps(part, S)) {
                        fresh = true;
                        break;
                    }
                }
            }
        }
    }

    Batch* batch;
    if (!fresh) {
        batch = B;
        // Shapes without area are left out of the bounds.
        if (S.width > 0 && S.height > 0) batch->bounds.include(S);
    } else {
        batch = newBatch();
        batch->bounds = S;
        batch->texture = texture;
        batch->lineWidth = lineWidth;
        batch->scissor = scissor;
        // The new batch replaces the old one for this texture and line width. The old one is still
        // drawn, but takes no more shapes.
        if (openSlot < m_open.size()) {
            m_open[openSlot] = batch;
        } else {
            m_open.push_back(batch);
        }
    }
    // Just the visible part is recorded, so the clipped-off rest of a shape does not block later
    // merging.
    batch->parts.push_back(V);
    return batch;
}

// Appends one textured rectangle as four vertices and two triangles. Colours holds four entries
// when perVertex is set and one otherwise; the source rectangle is in texels of the image.
void Renderer::addQuad(const Rect& rect, int image, const Rect& source, const unsigned* colours,
                       bool perVertex) {
    // A fully transparent quad is skipped. With a colour for each corner this test does not apply,
    // as the other corners may be visible.
    if (!perVertex && (colours[0] >> 24) == 0) return;
    if (image < 0 || image >= static_cast<int>(m_images.size())) return;
    Batch* b = getBatch(rect, image, 0);
    if (!b) return;
    const Image& im = m_images[image];
    const float us = im.uScale, vs = im.vScale;
    // The coordinates are pulled in by half a texel on each side to sample texel centres, so
    // filtering does not pick up an atlas neighbour. For 16 texels starting at page texel 1 they
    // run from 1.5 to 16.5 texels. A 1 by 1 source collapses to the centre of its texel.
    const float u0 = static_cast<float>(source.x) * us + im.uOffset + us / 2;
    const float u1 = static_cast<float>(source.x + source.width) * us + im.uOffset - us / 2;
    const float v0 = static_cast<float>(source.y) * vs + im.vOffset + vs / 2;
    const float v1 = static_cast<float>(source.y + source.height) * vs + im.vOffset - vs / 2;
    const Transform& t = transform;
    const float xs[2] = {static_cast<float>(rect.x), static_cast<float>(rect.x + rect.width)};
    const float ys[2] = {static_cast<float>(rect.y), static_cast<float>(rect.y + rect.height)};
    const uint16_t n = static_cast<uint16_t>(b->vertices.size());
    // Bit 0 of i selects the right edge and bit 1 the bottom, giving the order top left, top
    // right, bottom left, bottom right. The colours use the same order.
    for (int i = 0; i < 4; ++i) {
        const float x = xs[i & 1], y = ys[i >> 1];
        b->vertices.push_back({t.a * x + t.c * y + t.tx, t.b * x + t.d * y + t.ty, (i & 1) ? u1 : u0,
                               (i >> 1) ? v1 : v0, perVertex ? colours[i] : colours[0]});
    }
    // Top left, bottom left, top right, then top right, bottom left, bottom right. Both run
    // counter-clockwise on screen, the default front face in OpenGL; drawUploaded() leaves face
    // culling enabled, so the order matters.
    const uint16_t idx[6] = {n,
                             static_cast<uint16_t>(n + 2),
                             static_cast<uint16_t>(n + 1),
                             static_cast<uint16_t>(n + 1),
                             static_cast<uint16_t>(n + 2),
                             static_cast<uint16_t>(n + 3)};
    b->indices.insert(b->indices.end(), idx, idx + 6);
}

// Draws a stretchable frame: the corners keep their size, the edges stretch along one axis and the
// middle along both. Borders are given as left, top, right, bottom.
void Renderer::drawNinePatch(const Rect& rect, int image, const Rect& source, const uint16_t borders[4],
                             unsigned colour) {
    if ((colour >> 24) == 0) return;
    if (image < 0 || image >= static_cast<int>(m_images.size())) return;
    Batch* b = getBatch(rect, image, 0);
    if (!b) return;
    // The values are stored unsigned but read as signed 16-bit, so 0xFFFF counts as -1.
    int left = static_cast<int16_t>(borders[0]), top = static_cast<int16_t>(borders[1]);
    int right = static_cast<int16_t>(borders[2]), bottom = static_cast<int16_t>(borders[3]);
    // Borders wider than the rectangle shrink in proportion. With left 4, right 8 and a width of
    // 6, right becomes 8 * 6 / 12 = 4 and left takes the remaining 2, so rounding leaves no gap.
    if (rect.width < left + right && left + right != 0) {
        right = right * rect.width / (left + right);
        left = rect.width - right;
    }
    if (rect.height < top + bottom && top + bottom != 0) {
        bottom = bottom * rect.height / (top + bottom);
        top = rect.height - bottom;
    }
    const Image& im = m_images[image];
    const Transform& t = transform;
    const int px[4] = {rect.x, rect.x + left, rect.x + rect.width - right, rect.x + rect.width};
    const int py[4] = {rect.y, rect.y + top, rect.y + rect.height - bottom, rect.y + rect.height};
    // The source uses the shrunken borders as well, so a corner that does not fit is cropped, not
    // squeezed.
    const int sx[4] = {source.x, source.x + left, source.x + source.width - right, source.x + source.width};
    const int sy[4] = {source.y, source.y + top, source.y + source.height - bottom, source.y + source.height};
    float cols[4], rows[4], us[4], vs[4];
    for (int i = 0; i < 4; ++i) {
        const float x = static_cast<float>(px[i]), y = static_cast<float>(py[i]);
        cols[i] = t.a * x + t.c * y + t.tx;
        rows[i] = t.b * x + t.d * y + t.ty;
        us[i] = static_cast<float>(sx[i]) * im.uScale + im.uOffset;
        vs[i] = static_cast<float>(sy[i]) * im.vScale + im.vOffset;
    }
    const int n = static_cast<int>(b->vertices.size());
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) b->vertices.push_back({cols[j], rows[i], us[j], vs[i], colour});
    }
    // The vertices form a grid of four to a row, so the cell in row i and column k starts at n + 4
    // * i + k and the vertex below is 4 further on. Row 1, column 2 uses n + 6, n + 7, n + 10 and
    // n + 11. Sharing them takes 16 vertices where nine separate quads would take 36.
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) {
            const int c = n + 4 * i + k;
            const int idx[6] = {c, c + 4, c + 1, c + 1, c + 4, c + 5};
            for (int v : idx) b->indices.push_back(static_cast<uint16_t>(v));
        }
    }
}

// Appends a quad for each visible glyph and returns the pen position after the text, so that calls
// can be chained. A length of 0 means up to the terminator. Glyph positions are computed in local
// units and transformed last.
Point Renderer::addText(const Point& pos, const Font* font, int size, unsigned colour, const char* text,
                        int length) {
    if (!font || !text) return pos;
    const Point extent = font->getTextSize(text, size, length == 0 ? -1 : length);
    const Font::SizeEntry* entry = font->getSizeEntry(size);
    // Each size has its own texture; the font's is the first one's.
    const unsigned texture = entry && entry->texture ? entry->texture : font->texture;
    assert(texture <= 0xFFFF && "texture name does not fit the raw image encoding");
    Batch* b =
        getBatch(Rect(pos.x, pos.y, extent.x, extent.y), static_cast<int>(texture & 0xFFFF) | RAW_TEXTURE, 0);
    // Text with height but no width draws nothing and just moves the pen down to its last line.
    if (extent.x == 0 && extent.y > 0) return Point(pos.x, pos.y + extent.y - font->getLineHeight(size));
    // Text outside the clip still returns an advanced x, so whatever follows it on the line stays
    // in place.
    if (!b) return Point(pos.x + extent.x, pos.y);

    const size_t bytes = strlen(text);
    const size_t count =
        length > 0 && static_cast<size_t>(length) < bytes ? static_cast<size_t>(length) : bytes;

    // The clip in the text's own space.
    const Rect& C = m_clip.back();
    const Transform& t = transform;
    Rect visible;
    if (t.b == 0 && t.c == 0) {
        // Mapping the clip back into local units once lets each glyph be tested with plain integer
        // comparisons. With tx = 10 and a = 2, a clip edge at 30 becomes (30 - 10) / 2 = 10.
        const int x0 = static_cast<int>((static_cast<float>(C.x) - t.tx) / t.a);
        const int y0 = static_cast<int>((static_cast<float>(C.y) - t.ty) / t.d);
        const int x1 = static_cast<int>((static_cast<float>(C.x + C.width) - t.tx) / t.a);
        const int y1 = static_cast<int>((static_cast<float>(C.y + C.height) - t.ty) / t.d);
        visible = Rect(x0, y0, x1 - x0, y1 - y0);
    } else {
        const Point a = t.toLocalPoint(Point(C.x, C.y));
        const Point c = t.toLocalPoint(Point(C.x + C.width, C.y + C.height));
        visible =
            Rect(std::min(a.x, c.x), std::min(a.y, c.y), std::abs(c.x - a.x) + 1, std::abs(c.y - a.y) + 1);
    }

    // The batch may be left without vertices here; uploadBatches() skips batches that have no
    // indices.
    if (!entry || entry->size == 0) return pos;
    const float scale = static_cast<float>(size) / static_cast<float>(entry->size);
    // The size must come from the same source as the texture chosen above, or the glyph
    // coordinates would be scaled for the wrong texture.
    const int texWidth = entry->texture ? entry->textureWidth : font->textureWidth;
    const int texHeight = entry->texture ? entry->textureHeight : font->textureHeight;
    const float tu = inverse(texWidth), tv = inverse(texHeight);
    int x = pos.x, y = pos.y;
    b->vertices.reserve(b->vertices.size() + count * 4);
    b->indices.reserve(b->indices.size() + count * 6);
    const char* p = text;
    // i counts decoded characters, not bytes, and the terminator ends the loop too.
    for (size_t i = 0; *p && i < count; ++i) {
        const unsigned code = Font::decode(p);
        if (code == '\n') {
            y = static_cast<int>(static_cast<float>(y) + static_cast<float>(entry->lineHeight) * scale);
            x = pos.x;
            // Later lines lie lower still, so the rest is skipped once a line starts below the
            // visible area. The returned y is then that line's, not the end of the text.
            if (y >= visible.y + visible.height) return Point(pos.x, y);
            continue;
        }
        const Font::Glyph& g = font->getGlyph(entry, code);
        // A glyph without width neither draws nor moves the pen.
        if (g.width == 0) continue;
        const int gw = static_cast<int>(static_cast<float>(g.width) * scale);
        const int gh = static_cast<int>(static_cast<float>(g.height) * scale);
        // Clipped glyphs add no vertices, but the pen still moves past them below, so the visible
        // ones keep their places.
        if (x < visible.x + visible.width && x + gw > visible.x && y < visible.y + visible.height &&
            y + gh > visible.y) {
            const float xs[2] = {static_cast<float>(x), static_cast<float>(x + gw)};
            const float ys[2] = {static_cast<float>(y), static_cast<float>(y + gh)};
            const float us[2] = {static_cast<float>(g.x) * tu, static_cast<float>(g.x + g.width) * tu};
            const float vs[2] = {static_cast<float>(g.y) * tv, static_cast<float>(g.y + g.height) * tv};
            const uint16_t n = static_cast<uint16_t>(b->vertices.size());
            for (int k = 0; k < 4; ++k) {
                const float vx = xs[k & 1], vy = ys[k >> 1];
                b->vertices.push_back(
                    {t.a * vx + t.c * vy + t.tx, t.b * vx + t.d * vy + t.ty, us[k & 1], vs[k >> 1], colour});
            }
            const uint16_t idx[6] = {n,
                                     static_cast<uint16_t>(n + 2),
                                     static_cast<uint16_t>(n + 1),
                                     static_cast<uint16_t>(n + 1),
                                     static_cast<uint16_t>(n + 2),
                                     static_cast<uint16_t>(n + 3)};
            b->indices.insert(b->indices.end(), idx, idx + 6);
        }
        x += gw;
    }
    return Point(x, y);
}

// Primitives

void Renderer::drawRect(const Rect& rect, unsigned colour) {
    // Stretches the single white texel of image 0 over the rectangle.
    addQuad(rect, 0, Rect(0, 0, 1, 1), &colour, false);
}

// Draws an image turned about the centre of its rectangle. The angle is in radians and, with y
// pointing down, positive values turn clockwise.
void Renderer::drawRotated(int image, const Rect& rect, const Rect& source, float angle, unsigned colour) {
    if (angle == 0) {
        addQuad(rect, image, source, &colour, false);
        return;
    }
    // addQuad() and getBatch() both read the transform member, so the rotation is put there for
    // one call and then undone.
    const Transform saved = transform;
    const float cx = static_cast<float>(rect.x + rect.width / 2),
                cy = static_cast<float>(rect.y + rect.height / 2);
    const float cs = std::cos(angle), sn = std::sin(angle);
    // saved * translate(c) * rotate(angle) * translate(-c)
    const float ra = cs, rb = sn, rc = -sn, rd = cs;
    // This translation keeps the centre fixed. For a quarter turn about 10,0 it is 10,-10: the
    // centre rotates to 0,10 and is moved back to 10,0.
    const float rtx = cx - (cs * cx - sn * cy), rty = cy - (sn * cx + cs * cy);
    const Transform& m = saved;
    transform.a = m.a * ra + m.c * rb;
    transform.b = m.b * ra + m.d * rb;
    transform.c = m.a * rc + m.c * rd;
    transform.d = m.b * rc + m.d * rd;
    transform.tx = m.a * rtx + m.c * rty + m.tx;
    transform.ty = m.b * rtx + m.d * rty + m.ty;
    addQuad(rect, image, source, &colour, false);
    transform = saved;
}

void Renderer::drawImage(int image, const Rect& rect, float angle, unsigned colour, float alpha) {
    if (image < 0 || image >= static_cast<int>(m_images.size())) return;
    // Alpha is combined with the colour by OR, so it decides the opacity just when the colour's
    // top byte is 0. An alpha of 0.5 becomes 127, or 0x7F.
    const unsigned c = colour | static_cast<unsigned>(static_cast<int>(alpha * 255)) << 24;
    const Image& im = m_images[image];
    drawRotated(image, rect, Rect(0, 0, im.width, im.height), angle, c);
}

void Renderer::drawIcon(const IconList* list, int icon, const Rect& rect, float angle, unsigned colour) {
    if (!list || icon < 0 || icon >= list->getCount()) return;
    drawRotated(list->getImage(), rect, list->getRect(icon), angle, colour);
}

void Renderer::drawGradient(int image, const Rect& rect, unsigned colour1, unsigned colour2, bool vertical) {
    if (image < 0 || image >= static_cast<int>(m_images.size())) return;
    // Corner order is that of addQuad(). A vertical gradient gives both top corners colour1 and
    // both bottom corners colour2; a horizontal one does the same for left and right.
    const unsigned colours[4] = {colour1, vertical ? colour1 : colour2, vertical ? colour2 : colour1,
                                 colour2};
    const Image& im = m_images[image];
    addQuad(rect, image, Rect(0, 0, im.width, im.height), colours, true);
}

void Renderer::drawSkin(const Skin* skin, const Rect& rect, unsigned colour, int state, const char* text) {
    if (!skin || rect.width <= 0 || rect.height <= 0) return;
    const SkinState& s = skin->getState(state);
    // One non-zero border is enough to need the nine-part drawing; without any, a single quad
    // does.
    if (s.border[0] || s.border[1] || s.border[2] || s.border[3]) {
        drawNinePatch(rect, skin->image, s.rect, s.border, colour);
    } else {
        addQuad(rect, skin->image, s.rect, &colour, false);
    }
    // Text comes after the background so that it is drawn on top; the 0 asks for the whole string.
    if (text && *text) drawSkinTextInRect(rect, text, 0, skin, state);
}

Point Renderer::drawText(const Point& pos, const char* text, int length, const Font* font, int size,
                         unsigned colour) {
    // Invisible text is not measured either, so the pen stays where it was.
    if ((colour >> 24) == 0) return pos;
    return addText(pos, font, size, colour, text, length);
}

Point Renderer::drawText(const Point& pos, const Font* font, int size, unsigned colour, const char* text,
                         int length) {
    return drawText(pos, text, length, font, size, colour);
}

Point Renderer::drawSkinText(const Point& pos, const char* text, int length, const Skin* skin, int state) {
    if (!skin) return pos;
    const SkinState& s = skin->getState(state);
    if ((s.textColour >> 24) == 0) return pos;
    // The offset is taken off the result again, so a caller can pass the returned position
    // straight into the next call without the offset adding up.
    return addText(pos + s.textOffset, skin->font, skin->fontSize, s.textColour, text, length) - s.textOffset;
}

void Renderer::drawSkinTextInRect(const Rect& rect, const char* text, int length, const Skin* skin,
                                  int state) {
    if (!skin) return;
    const SkinState& s = skin->getState(state);
    Point p(rect.x, rect.y);
    // The low two bits of the alignment are horizontal and the next two vertical. 5 is 1 + 4, left
    // and top, which needs no measuring. 15 is 3 + 12 and centres both ways; 11 is 3 + 8, centred
    // along the bottom.
    if (skin->alignment != 5 && skin->font) {
        const Point size = skin->font->getTextSize(text, skin->fontSize, length == 0 ? -1 : length);
        switch (skin->alignment & 3) {
        case 2: p.x = rect.x + rect.width - size.x; break;
        case 3: p.x = rect.x + rect.width / 2 - size.x / 2; break;
        default: break;
        }
        switch (skin->alignment & 12) {
        case 8: p.y = rect.y + rect.height - size.y; break;
        case 12: p.y = rect.y + rect.height / 2 - size.y / 2; break;
        default: break;
        }
    }
    drawSkinText(p + s.textOffset, text, length, skin, state);
}

// Draws a connected line through the points. The width is part of the batch key and also marks the
// batch as a line strip, as a width of 0 stands for triangles in drawUploaded().
void Renderer::drawLines(int count, const Point* points, float width, const Point& offset, unsigned colour) {
    if (count <= 0 || !points) return;
    Batch* b = getBatch(pointBox(count, points, offset), 0, width);
    if (!b) return;
    const Transform& t = transform;
    auto vertex = [&](const Point& p, unsigned c) {
        const float x = static_cast<float>(p.x + offset.x), y = static_cast<float>(p.y + offset.y);
        return Vertex{t.a * x + t.c * y + t.tx, t.b * x + t.d * y + t.ty, 0, 0, c};
    };
    // With vertices A, B, C already in the strip and new points P, Q, the batch becomes A, B, C,
    // C', P', P, Q, where C' and P' have alpha 0. C to C' and P' to P have no length, and C' to P'
    // is fully transparent.
    if (!b->vertices.empty()) {
        // An invisible segment joins this strip to the batch's last one.
        Vertex last = b->vertices.back();
        last.colour = 0;
        b->vertices.push_back(last);
        b->indices.push_back(static_cast<uint16_t>(b->vertices.size() - 1));
        b->vertices.push_back(vertex(points[0], 0));
        b->indices.push_back(static_cast<uint16_t>(b->vertices.size() - 1));
    }
    for (int i = 0; i < count; ++i) {
        b->vertices.push_back(vertex(points[i], colour));
        b->indices.push_back(static_cast<uint16_t>(b->vertices.size() - 1));
    }
}

// Draws a filled polygon as a fan around its first point, which suits convex outlines. Five points
// give three triangles: 0-1-2, 0-2-3 and 0-3-4.
void Renderer::drawPolygon(int count, const Point* points, const Point& offset, unsigned colour) {
    if (count < 3 || !points) return;
    Batch* b = getBatch(pointBox(count, points, offset), 0, 0);
    if (!b) return;
    const Transform& t = transform;
    const int n = static_cast<int>(b->vertices.size());
    for (int i = 0; i < count; ++i) {
        const float x = static_cast<float>(points[i].x + offset.x),
                    y = static_cast<float>(points[i].y + offset.y);
        b->vertices.push_back({t.a * x + t.c * y + t.tx, t.b * x + t.d * y + t.ty, 0, 0, colour});
    }
    for (int i = 2; i < count; ++i) {
        b->indices.push_back(static_cast<uint16_t>(n));
        b->indices.push_back(static_cast<uint16_t>(n + i - 1));
        b->indices.push_back(static_cast<uint16_t>(n + i));
    }
}

// Drawing

void Renderer::flush() {
    // The GUI size is read from the base clip before the stack is cleared. After that, begin() has
    // to run before anything can be drawn again.
    const int width = m_clip.empty() ? 0 : m_clip.front().width;
    const int height = m_clip.empty() ? 0 : m_clip.front().height;
    m_clip.clear();

    m_stats = FrameStats();
    // Uploading and retiring both use m_batchCount, so it is reset after them. m_open points at
    // this frame's batches and has to be empty before the next frame reuses or drops them.
    const size_t accepted = uploadBatches();
    retireIdle(accepted);
    m_open.clear();
    m_batchCount = 0;

    // Used draw calls are packed at the front and retireIdle() zeroes the index count of the
    // others, so an empty first one means that nothing was uploaded.
    if (m_drawCalls.empty() || m_drawCalls[0].indexCount == 0) return;
    checkGLErrors();
    if (width <= 0 || height <= 0) {
        // Nothing is visible in an empty GUI.
        glBindVertexArray(0);
        return;
    }
    drawUploaded(width, height);
    checkGLErrors();
}

// Copies the filled batches to GL buffers in draw order and returns how many draw calls are in
// use. Skipped batches take no draw call, so those in use have no gaps between them.
size_t Renderer::uploadBatches() {
    size_t accepted = 0;
    const Rect* previous = nullptr;
    for (int i = 0; i < m_batchCount; ++i) {
        const Batch& b = *m_batches[i];
        if (b.indices.empty() || b.scissor.width <= 0 || b.scissor.height <= 0) continue;
        if (accepted == m_drawCalls.size()) m_drawCalls.emplace_back();
        DrawCall& d = m_drawCalls[accepted++];
        bindDrawCall(d);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(b.vertices.size() * sizeof(Vertex)),
                     b.vertices.data(), GL_STREAM_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(b.indices.size() * sizeof(uint16_t)),
                     b.indices.data(), GL_STREAM_DRAW);
        d.indexCount = static_cast<int>(b.indices.size());
        d.texture = b.texture;
        d.lineWidth = b.lineWidth;
        // An all-zero rectangle means that the scissor is unchanged and tells drawUploaded() to
        // leave it alone. It cannot be mistaken for a real one, since batches with an empty
        // scissor were skipped above.
        d.scissor = previous && same(*previous, b.scissor) ? Rect() : b.scissor;
        previous = &b.scissor;
        ++m_stats.draws;
        m_stats.vertices += static_cast<int>(b.vertices.size());
        m_stats.indices += d.indexCount;
    }
    return accepted;
}

// Resets the idle count of draw calls in use, ages the rest and frees those at the end of the list
// that have been idle too long.
void Renderer::retireIdle(size_t accepted) {
    for (size_t i = 0; i < m_drawCalls.size(); ++i) {
        DrawCall& d = m_drawCalls[i];
        if (i < accepted) {
            d.idleFrames = 0;
        } else {
            // Without this the draw call would repeat what it held in an earlier frame.
            d.indexCount = 0;
            ++d.idleFrames;
        }
    }
    // After one large frame the spare draw calls and batches go once they have been idle a
    // few frames; those in use stay at the front.
    while (!m_drawCalls.empty() && m_drawCalls.back().idleFrames > KEEP_IDLE_FRAMES) {
        // The GL names are known just to this entry, so they are deleted before it goes. An entry
        // is removed in its fourth idle frame in a row.
        deleteDrawCall(m_drawCalls.back());
        m_drawCalls.pop_back();
    }
    // Batches age by m_batchCount, not by the draw calls uploaded, as a skipped batch was still in
    // use this frame.
    for (size_t i = 0; i < m_batches.size(); ++i)
        m_batches[i]->idleFrames = static_cast<int>(i) < m_batchCount ? 0 : m_batches[i]->idleFrames + 1;
    while (!m_batches.empty() && m_batches.back()->idleFrames > KEEP_IDLE_FRAMES) m_batches.pop_back();
}

// Sets the GL state for blended 2D drawing and issues the uploaded draw calls in order. The width
// and height are the GUI size and must be positive, as they are divisors here.
void Renderer::drawUploaded(int width, int height) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    glDepthMask(GL_FALSE);
    const GLuint program = getProgram();
    glUseProgram(program);
    if (s_transformProgram != program) {
        s_transform = glGetUniformLocation(program, "transform");
        s_transformProgram = program;
    }
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // Column-major matrix that maps x from 0..width to -1..1 and y from 0..height to 1..-1, so y
    // points down. At a width of 800, x = 400 maps to 0.
    const float projection[16] = {2 / w, 0, 0, 0, 0, -2 / h, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    glUniformMatrix4fv(s_transform, 1, GL_FALSE, projection);

    const int vx = m_viewport.x, vy = m_viewport.y;
    // Tracks the current line width, taking it to be 1 on entry; the end of the method sets it
    // back.
    float lineWidth = 1;
    for (const DrawCall& d : m_drawCalls) {
        if (d.indexCount == 0) continue;
        const Rect& s = d.scissor;
        if (s.x || s.y || s.width || s.height) {
            // Scales from GUI units to viewport pixels and flips y, because glScissor counts from
            // the bottom. In a 100 high GUI on a 200 high viewport, y = 10 with height 20 gives
            // 200 - 30 * 200 / 100 = 140 and a height of 40. Multiplying before dividing keeps the
            // integer precision.
            glScissor(s.x * vx / width, vy - (s.y + s.height) * vy / height, s.width * vx / width,
                      s.height * vy / height);
        }
        if (d.lineWidth != lineWidth && d.lineWidth != 0) {
            glLineWidth(d.lineWidth);
            lineWidth = d.lineWidth;
        }
        glBindVertexArray(d.vertexArray);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.indexBuffer);
        glBindTexture(GL_TEXTURE_2D, d.texture);
        glDrawElements(d.lineWidth == 0 ? GL_TRIANGLES : GL_LINE_STRIP, d.indexCount, GL_UNSIGNED_SHORT,
                       nullptr);
    }
    if (lineWidth != 1) glLineWidth(1);
    // Scissoring goes off and depth writes and face culling go on for whatever draws next.
    // Blending stays enabled and the depth test disabled.
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
}

// Creates an image from parameters, or redraws the one that already has this name. Its index then
// stays the same, so whatever refers to it shows the new pixels. Returns -1 when no pixels were
// generated.
int Renderer::generateImage(const char* name, const GeneratedImage& params) {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels = generateImagePixels(params, width, height);
    if (pixels.empty()) return -1;
    const int row = findImage(name);
    if (row >= 0) {
        updateImage(row, width, height, base::Texture::RGBA8, pixels.data());
        return row;
    }
    return addImage(name, width, height, base::Texture::RGBA8, pixels.data());
}

std::unique_ptr<Skin> Renderer::createDefaultSkin(unsigned lineColour, unsigned backColour) {
    // The fixed name means that a second call redraws the same image, so skins made earlier take
    // on the new colours too.
    const int image = generateImage("default", defaultSkinImage(lineColour, backColour));

    auto skin = std::make_unique<Skin>(0);
    skin->image = image;
    // Two borders of 2 use up a 4 texel cell, so the middle part has no texels of its own and is
    // stretched from the seam between them.
    const uint16_t border[4] = {2, 2, 2, 2};
    // The image is a grid of two by two cells, each 4 by 4 texels, one for each of the states 0 to
    // 3.
    const Rect areas[4] = {Rect(0, 0, 4, 4), Rect(4, 0, 4, 4), Rect(0, 4, 4, 4), Rect(4, 4, 4, 4)};
    for (int i = 0; i < 4; ++i) skin->setState(i, areas[i], border, 0xFFFFFFFF, 0xFFFFFFFF, Point(0, 0));
    return skin;
}

} // namespace gui
