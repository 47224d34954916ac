/*
 * Tests materials and their schemes as plain data, covering render state, blend factors, the
 * registry of scheme names, variable sets and texture slots. A material holds schemes; a scheme
 * has its own variables first in its list of sets, with shared sets after them, and a sampler
 * variable stores the number of the slot that holds its texture. Many checks therefore change a
 * variable or a slot and look at the result from the other side. The name registry outlives a
 * single test, so ids are compared with each other and not with fixed numbers.
 */
#include <base/material.h>
#include <base/texture.h>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>

using base::BlendState;
using base::Material;
using base::MaterialScheme;
using base::MaterialState;
using base::ShaderVars;
using base::Texture;

TEST(Material, NewSchemeDefaults) {
    Material m;
    MaterialScheme* s = m.addScheme();
    EXPECT_EQ(s->getOwner(), &m);
    EXPECT_FALSE(s->getBlend().enabled);
    EXPECT_EQ(s->getBlend().source, 0);
    const MaterialState& st = s->getState();
    EXPECT_EQ(st.cull, MaterialState::CULL_BACK);
    EXPECT_EQ(st.depth, MaterialState::LEQUAL);
    EXPECT_TRUE(st.depthWrite);
    EXPECT_EQ(st.colourMask, 15);
    EXPECT_FALSE(st.wireframe);
    EXPECT_EQ(st.offset, 0);
    EXPECT_EQ(s->getShader(), nullptr);
    EXPECT_FALSE(s->isShaderLinked());
    EXPECT_EQ(s->getNameId(), 0);
    EXPECT_STREQ(s->getName(), "");
    EXPECT_EQ(s->getTextureCount(), 0);
    // A new scheme already has one set, its own, at index 0; shared sets only follow it.
    ASSERT_EQ(s->getVarSets().size(), 1u);
    EXPECT_EQ(s->getVarSets()[0].vars, &s->getVars());
    EXPECT_EQ(s->compile(), 1) << "a scheme without a shader compiles";
}

TEST(Material, BlendModes) {
    struct Case {
        const char* what;
        int colour, alpha; // alpha -1: setBlendMode(colour)
        bool enabled, separate;
        int src, dst, srcA, dstA;
    };
    // Choosing 0 for both parts turns blending off, but 0 for colour beside a real alpha mode must
    // keep it on, so colour then falls back to alpha blending. An unknown mode also leaves
    // blending enabled, with both factors 0.
    const Case cases[] = {
        {"none", 0, -1, false, false, 0, 0, 0, 0},
        {"alpha", 1, -1, true, false, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 0, 0},
        {"add", 2, -1, true, false, GL_ONE, GL_ONE, 0, 0},
        {"multiply", 3, -1, true, false, GL_DST_COLOR, GL_ZERO, 0, 0},
        {"unknown", 9, -1, true, false, 0, 0, 0, 0},
        {"separate alpha/add", 1, 2, true, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE},
        {"separate off", 0, 0, false, false, 0, 0, 0, 0},
        {"colour 0 blends as alpha", 0, 3, true, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_COLOR,
         GL_ZERO},
        {"unknown colour pair", 8, 1, true, true, 0, 0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlendState b;
        // Starts with blending on, separate and all factors set, so a mode that fails to reset a
        // field leaves a value that the checks below notice.
        b.setModes(2, 2); // start from something else
        if (c.alpha < 0)
            b.setMode(c.colour);
        else
            b.setModes(c.colour, c.alpha);
        EXPECT_EQ(b.enabled, c.enabled);
        EXPECT_EQ(b.separate, c.separate);
        EXPECT_EQ(b.source, c.src);
        EXPECT_EQ(b.destination, c.dst);
        EXPECT_EQ(b.alphaSource, c.srcA);
        EXPECT_EQ(b.alphaDestination, c.dstA);
    }
}

TEST(Material, StateEquality) {
    BlendState a, b;
    a.source = GL_ONE; // disabled states are equal whatever their factors
    EXPECT_EQ(a, b);
    // Gives both states the same factors, replacing the stray source from above, so that the next
    // change is the only difference.
    a.setMode(1);
    b.setMode(1);
    b.alphaSource = GL_ONE; // ignored while not separate
    EXPECT_EQ(a, b);
    b.separate = true;
    EXPECT_NE(a, b);
    // Also switches separate off again, so the states now differ by their main factors alone.
    b.setMode(2);
    EXPECT_NE(a, b);

    MaterialState s, t;
    EXPECT_EQ(s, t);
    t.offset = 0.5f;
    EXPECT_NE(s, t);
    // Makes the two equal again, so the next inequality can come only from the colour mask.
    t = s;
    t.colourMask = 7;
    EXPECT_NE(s, t);
}

TEST(Material, SchemeNameRegistry) {
    const int shadow = base::getSchemeId("shadow");
    // Other tests may have registered names already, so the exact id is unknown; 0 is kept for the
    // empty name.
    EXPECT_GE(shadow, 1);
    EXPECT_EQ(base::getSchemeId("shadow"), shadow);
    EXPECT_STREQ(base::getSchemeName(shadow), "shadow");
    EXPECT_EQ(base::getSchemeId(""), 0);
    EXPECT_EQ(base::getSchemeId(nullptr), 0);
    EXPECT_STREQ(base::getSchemeName(0), "");
    EXPECT_STREQ(base::getSchemeName(-4), "");
    // Ids outside the registry, negative or too large, give an empty string and not null.
    EXPECT_STREQ(base::getSchemeName(1 << 20), "");
    const int next = base::getSchemeId("registry test a");
    // New names get consecutive ids, and asking for one name never uses up a second id.
    EXPECT_EQ(base::getSchemeId("registry test b"), next + 1);
    EXPECT_EQ(base::getSchemeId(base::getSchemeName(1)), 1) << "ids start at 1";
    // Many names: earlier names stay readable as the registry grows.
    for (int i = 0; i < 200; ++i) base::getSchemeId(("grow " + std::to_string(i)).c_str());
    EXPECT_STREQ(base::getSchemeName(shadow), "shadow");
}

TEST(Material, SchemesByNameAndIndex) {
    Material m;
    MaterialScheme* plain = m.addScheme("");
    MaterialScheme* shadow = m.addScheme("shadow");
    MaterialScheme* shadow2 = m.addScheme("shadow");
    EXPECT_EQ(m.getSchemeCount(), 3);
    EXPECT_EQ(m.getScheme(0), plain);
    EXPECT_EQ(m.getScheme(3), nullptr);
    EXPECT_EQ(m.getScheme(-1), nullptr);
    EXPECT_EQ(m.findScheme("shadow"), shadow) << "the first match";
    // A null name means the unnamed scheme, just as "" does, while an unknown name finds nothing.
    EXPECT_EQ(m.findScheme(nullptr), plain);
    EXPECT_EQ(m.findScheme("never used before"), nullptr);
    EXPECT_EQ(m.getSchemeById(base::getSchemeId("shadow")), shadow);
    // With the first match gone, the second scheme of that name takes its place in lookups.
    m.removeScheme(shadow);
    EXPECT_EQ(m.findScheme("shadow"), shadow2);
    m.removeScheme(nullptr);
    EXPECT_EQ(m.getSchemeCount(), 2);

    MaterialScheme* kept = m.addSchemeCopy(shadow2);
    EXPECT_STREQ(kept->getName(), "shadow");
    // An empty name is not the same as leaving it out: without a name the copy keeps its source's,
    // with "" it becomes unnamed.
    MaterialScheme* unnamed = m.addSchemeCopy(shadow2, "");
    EXPECT_EQ(unnamed->getNameId(), 0);
    MaterialScheme* renamed = m.addSchemeCopy(shadow2, "glow");
    EXPECT_STREQ(renamed->getName(), "glow");
    EXPECT_EQ(m.addSchemeCopy(nullptr), nullptr);
}

TEST(Material, CloneCopiesEverySchemeWithOwnVariables) {
    // Declared before the material, which keeps their addresses, so they are destroyed after it.
    ShaderVars shared;
    Texture tex;
    Material m;
    const char* names[] = {"", "shadow", "glow"};
    for (int i = 0; i < 3; ++i) {
        MaterialScheme* s = m.addScheme(names[i]);
        s->setBlendModes(1, 2);
        // Values depend on the index, so a clone that mixes up schemes or repeats the first one
        // fails.
        s->getState().cull = i;
        s->getState().offset = 0.5f * i;
        s->getVars().setFloat("k", float(i));
        s->addSharedVars(&shared);
        s->setTexture("diffuse", &tex);
    }
    Material* c = m.clone();
    ASSERT_EQ(c->getSchemeCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        MaterialScheme* a = m.getScheme(i);
        MaterialScheme* b = c->getScheme(i);
        EXPECT_EQ(b->getOwner(), c);
        EXPECT_EQ(b->getNameId(), a->getNameId());
        EXPECT_EQ(b->getBlend(), a->getBlend());
        EXPECT_EQ(b->getState(), a->getState());
        // Shared sets are carried over by address, so the clone sees the same set; with its own
        // that makes two.
        EXPECT_TRUE(b->hasSharedVars(&shared));
        EXPECT_EQ(b->getVarSets().size(), 2u);
        EXPECT_EQ(b->getTextureBySampler("diffuse"), &tex);
        // The count belongs to the clone's own slot: one sampler uses it, whatever the original
        // counts.
        EXPECT_EQ(b->getTextureSlotInfo(0)->useCount, 1);
        // Writes through the clone and then reads the original, which must still hold its own
        // value.
        b->getVars().setFloat("k", 100);
        EXPECT_EQ(*a->getVars().getFloats("k"), float(i)) << "own variables are not shared";
    }
    delete c;
}

TEST(Material, SharedVariableSets) {
    ShaderVars one, two;
    Material m;
    MaterialScheme* s = m.addScheme();
    s->addSharedVars(&one);
    s->addSharedVars(&one);
    s->addSharedVars(nullptr);
    s->addSharedVars(&two);
    // The own set plus two shared ones: the repeated and the null addition change nothing.
    EXPECT_EQ(s->getVarSets().size(), 3u);
    EXPECT_TRUE(s->hasSharedVars(&two));
    s->removeSharedVars(&one);
    EXPECT_FALSE(s->hasSharedVars(&one));
    EXPECT_EQ(s->getVarSets().size(), 2u);
    s->removeSharedVars(&s->getVars()); // the own set is not a shared one
    EXPECT_EQ(s->getVarSets()[0].vars, &s->getVars());
}

TEST(Material, TextureSlots) {
    Texture a, b, c;
    Material m;
    MaterialScheme* s = m.addScheme();

    // Two samplers set to one texture get a slot each.
    s->setTexture("diffuse", &a);
    s->setTexture("normal", &a);
    EXPECT_EQ(s->getTextureCount(), 2);
    EXPECT_EQ(s->getTextureSlot("diffuse"), 0);
    EXPECT_EQ(s->getTextureSlot("normal"), 1);
    EXPECT_EQ(s->getTextureSlot("missing"), 2) << "the slot count when no set names it";

    // Setting a sampler again reuses its slot.
    s->setTexture("diffuse", &b);
    EXPECT_EQ(s->getTextureCount(), 2);
    EXPECT_EQ(s->getTexture(0), &b);
    EXPECT_EQ(s->getTextureBySampler("diffuse"), &b);

    // Two samplers on one slot: setting one of them adds a slot instead of overwriting.
    s->setTextureSlot(0, "normal", &b);
    // Pointing "normal" at slot 0 takes it away from slot 1, so the counts go from 1 and 1 to 2
    // and 0.
    EXPECT_EQ(s->getTextureSlotInfo(0)->useCount, 2);
    EXPECT_EQ(s->getTextureSlotInfo(1)->useCount, 0);
    s->setTexture("normal", &c);
    // The new texture goes to a third slot although slot 1 has no sampler left, and slot 0 loses
    // one user.
    EXPECT_EQ(s->getTextureCount(), 3);
    EXPECT_EQ(s->getTexture(0), &b);
    EXPECT_EQ(s->getTexture(2), &c);
    EXPECT_EQ(s->getTextureSlotInfo(0)->useCount, 1);

    // Slots grow on demand and may stay empty.
    s->setTextureSlot(5, nullptr, &a);
    EXPECT_EQ(s->getTextureCount(), 6);
    EXPECT_EQ(s->getTexture(4), nullptr);
    EXPECT_EQ(s->getTexture(6), nullptr);
    EXPECT_EQ(s->getTexture(-1), nullptr);
    // A negative slot must be refused before the sampler variable is written, or the variable
    // would name an impossible slot.
    s->setTextureSlot(-1, "bad", &a);
    EXPECT_FALSE(s->getVars().contains("bad"));
}

TEST(Material, SamplersFromSharedSets) {
    Texture a, b;
    ShaderVars first, last;
    first.setSampler("detail", 0);
    last.setSampler("detail", 1);
    // Only slots 0 and 1 are filled below, so 9 names a slot that does not exist and its lookup
    // gives null.
    last.setSampler("far", 9);
    Material m;
    MaterialScheme* s = m.addScheme();
    s->addSharedVars(&first);
    s->addSharedVars(&last);
    s->setTextureSlot(0, nullptr, &a);
    s->setTextureSlot(1, nullptr, &b);
    EXPECT_EQ(s->getTextureSlot("detail"), 1) << "shared sets are searched from the last";
    // The two lookups differ on purpose of order: the slot query above finds 1 in the last set,
    // while this one finds 0 in the first and returns that slot's texture.
    EXPECT_EQ(s->getTextureBySampler("detail"), &a) << "lookup by sampler searches from the first";
    EXPECT_EQ(s->getTextureBySampler("far"), nullptr) << "no such slot";
    s->getVars().setSampler("detail", 0);
    EXPECT_EQ(s->getTextureSlot("detail"), 0) << "the own set comes first";
}

TEST(Material, SetTextureOnlyWhereTheSamplerHasASlot) {
    Texture a, b;
    Material m;
    MaterialScheme* with = m.addScheme("with");
    MaterialScheme* without = m.addScheme("without");
    with->setTexture("diffuse", &a);
    without->setTexture("other", &a);
    // Unlike the same call on a scheme, the call on a material replaces textures only where the
    // sampler is already known; it adds no slot and no variable elsewhere.
    m.setTexture("diffuse", &b);
    EXPECT_EQ(with->getTextureBySampler("diffuse"), &b);
    EXPECT_EQ(without->getTextureCount(), 1);
    EXPECT_FALSE(without->getVars().contains("diffuse"));
}
