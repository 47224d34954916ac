// A grass layer's sprite on the shared GL context: a mipmapped sprite is minified from its
// nearest level, a sprite of one level keeps its filter (a mipmap filter would leave it
// incomplete, so that no blade shows), and GL_TEXTURE_2D's binding is left as it was.

#include "support/game_support.h"

#include <game/foliage.h>

#include <base/material.h>
#include <base/opengl.h>
#include <base/texture.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

class GrassSpriteGL : public GameGL {};

TEST_F(GrassSpriteGL, MipmappedSpritesAreMinifiedFromTheirNearestLevel) {
    const struct {
        const char* name;
        bool mipmaps;
        GLint filter;
    } cases[] = {{"mipmapped", true, GL_LINEAR_MIPMAP_NEAREST}, {"one level", false, GL_LINEAR}};
    const std::vector<unsigned char> opaque(16 * 16 * 4, 255);
    for (const auto& c : cases) {
        base::Texture sprite =
            base::Texture::create2D(16, 16, base::Texture::RGBA8, opaque.data(), c.mipmaps);
        base::Texture other = base::Texture::create2D(2, 2, base::Texture::RGBA8, opaque.data());
        glBindTexture(GL_TEXTURE_2D, other.id);
        base::Material material;
        material.addScheme()->setTexture("diffusemap", &sprite);
        GrassLayer layer(16, 20);
        layer.setMaterial(&material);
        GLint bound = 0, filter = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), other.id) << c.name;
        glBindTexture(GL_TEXTURE_2D, sprite.id);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
        EXPECT_EQ(filter, c.filter) << c.name;
        glBindTexture(GL_TEXTURE_2D, 0);
        sprite.destroy();
        other.destroy();
        EXPECT_EQ(takeGLErrors(), "") << c.name;
    }
}

} // namespace
