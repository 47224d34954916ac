#pragma once

// Texture objects that font pages and atlas pages give back when their owner ends, kept for
// the next page of the same kind and size. A new page costs the driver a fresh allocation and
// its page faults, and freeing it costs an unmapping; a GUI file loaded again, or a new root,
// would otherwise pay both for every page. Main thread only, like all GL calls here.

namespace gui::shelf {

enum class Kind { Font, Atlas };

// A kept RGBA8 texture of that kind and size, made in the current GL context and bound to
// GL_TEXTURE_2D (its contents are the last owner's), or 0.
unsigned take(Kind kind, int width, int height);

// Takes over name, made in the given context generation. A name of another context is left
// alone (it means nothing, or another object, in this one). The oldest textures kept are
// deleted once the shelf holds more than its budget.
void give(Kind kind, unsigned name, int width, int height, unsigned generation);

} // namespace gui::shelf
