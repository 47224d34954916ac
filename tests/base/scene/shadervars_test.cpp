/*
 * Exercises ShaderVars, a store of named shader variables, through its setters and lookups, with
 * no GL context set up. The tests share no state: stores are built inside the test that uses them,
 * filled by name and read back as a type code, a shape (components and array count), a number and
 * values. Two rules run through the later tests: a variable keeps its number when its shape
 * changes, and a removed number is not handed out again. Copying, rejected input and upload
 * without a shader complete the picture.
 */
#include <base/shadervars.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using base::ShaderVars;

namespace {

// Turns the null that getFloats gives for ints, samplers and autos into an empty vector, so that
// float and non-float cases compare the same way. The length comes from getSize, which counts
// floats over the whole array.
std::vector<float> floatsOf(const ShaderVars& vars, const char* name) {
    const float* f = vars.getFloats(name);
    if (!f) return {};
    return std::vector<float>(f, f + vars.getSize(name));
}

} // namespace

TEST(ShaderVars, SettersGiveTypeShapeAndValues) {
    struct Case {
        const char* what;
        std::function<void(ShaderVars&)> set;
        // The type codes are compared as raw numbers (0 auto, 1 float, 2 int, 3 sampler, 4
        // matrix), so reordering the type enum fails the table.
        int type, components, arrayCount;
        std::vector<float> floats; // expected through getFloats, empty when not a float type
    };
    const float four[4] = {1, 2, 3, 4};
    const float twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Matrix m;
    m.setTranslation(vec3(5, 6, 7));
    // Expected values are the 16 floats in storage order, translation included.
    std::vector<float> mf(m.m, m.m + 16);
    const Case cases[] = {
        {"float", [](ShaderVars& v) { v.setFloat("x", 2.5f); }, 1, 1, 1, {2.5f}},
        {"vec2", [](ShaderVars& v) { v.setVec2("x", vec2(1, 2)); }, 1, 2, 1, {1, 2}},
        {"vec3", [](ShaderVars& v) { v.setVec3("x", vec3(1, 2, 3)); }, 1, 3, 1, {1, 2, 3}},
        {"vec4", [](ShaderVars& v) { v.setVec4("x", 1, 2, 3, 4); }, 1, 4, 1, {1, 2, 3, 4}},
        {"vec4 array", [&](ShaderVars& v) { v.setVec4("x", four); }, 1, 4, 1, {1, 2, 3, 4}},
        {"vec3 x 4", [&](ShaderVars& v) { v.setFloats("x", 3, 4, twelve); }, 1, 3, 4,
         std::vector<float>(twelve, twelve + 12)},
        {"matrix", [&](ShaderVars& v) { v.setMatrix("x", m); }, 4, 16, 1, mf},
        {"no values", [](ShaderVars& v) { v.setFloats("x", 2, 1, nullptr); }, 1, 2, 1, {0, 0}},
        {"int", [](ShaderVars& v) { v.setInt("x", 7); }, 2, 1, 1, {}},
        {"sampler", [](ShaderVars& v) { v.setSampler("x", 3); }, 3, 1, 1, {}},
        {"auto", [](ShaderVars& v) { v.setAuto("x", 7); }, 0, -1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A store per case makes the expected number 0 and the count 1, whichever case runs.
        ShaderVars vars;
        c.set(vars);
        const ShaderVars::Variable* v = vars.getVariable("x");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, c.type);
        EXPECT_EQ(v->components, c.components);
        EXPECT_EQ(v->arrayCount, c.arrayCount);
        EXPECT_EQ(v->number, 0);
        // For example "vec3 x 4" gives 3 * 4 = 12, while an auto variable has size 0.
        EXPECT_EQ(vars.getSize("x"), c.type == 0 ? 0 : c.components * c.arrayCount);
        EXPECT_EQ(floatsOf(vars, "x"), c.floats);
        EXPECT_EQ(vars.getCount(), 1);
    }
    ShaderVars vars;
    vars.setInt("i", 7);
    vars.setSampler("s", 3);
    vars.setAuto("a", 7);
    const int ints[3] = {4, 5, 6};
    vars.setInts("iv", 3, 1, ints);
    EXPECT_EQ(*vars.getInts("i"), 7);
    EXPECT_EQ(vars.getInts("s"), nullptr) << "samplers are not ints";
    EXPECT_EQ(*vars.getSampler("s"), 3);
    EXPECT_EQ(vars.getInts("iv")[2], 6);
    EXPECT_EQ(*static_cast<const int*>(vars.find("a", ShaderVars::AUTO_MASK)), 7);
    EXPECT_EQ(vars.find("a", ShaderVars::FLOAT_MASK | ShaderVars::INT_MASK | ShaderVars::SAMPLER_MASK),
              nullptr);
    // A mask of -1 has its bits all set, so null here comes from the name and not from a type
    // mismatch.
    EXPECT_EQ(vars.find("missing", -1), nullptr);
    EXPECT_EQ(vars.find(nullptr, -1), nullptr);
    EXPECT_EQ(vars.getSize("missing"), 0);
}

TEST(ShaderVars, InvalidShapesAreIgnored) {
    ShaderVars vars;
    const float f[20] = {};
    vars.setFloats("zero", 0, 1, f);
    // One component more than the 16 of a matrix is already too wide.
    vars.setFloats("wide", 17, 1, f);
    vars.setFloats("none", 1, 0, f);
    vars.setFloats("negative", 2, -3, f);
    // The null data is not the reason for the refusal, since a null pointer with a valid shape
    // gives zeros in the table above; the count of 40000 is.
    vars.setInts("huge", 1, 40000, nullptr);
    vars.setFloat(nullptr, 1);
    vars.setAuto(nullptr, 1);
    EXPECT_EQ(vars.getCount(), 0);
    EXPECT_TRUE(vars.getVariables().empty());
}

TEST(ShaderVars, ReshapingKeepsTheNumber) {
    ShaderVars vars;
    vars.setFloat("first", 1);
    vars.setVec4("colour", 1, 0, 0, 1);
    const ShaderVars::Variable* v = vars.getVariable("colour");
    EXPECT_TRUE(v->hasArray());
    vars.setFloat("colour", 0.5f);
    // The variable is looked up again after the reshape, so the checks do not lean on the earlier
    // pointer.
    v = vars.getVariable("colour");
    EXPECT_EQ(v->number, 1);
    EXPECT_FALSE(v->hasArray());
    EXPECT_EQ(vars.getFloats("colour"), &v->value.f) << "a single value lives in place";
    EXPECT_EQ(*vars.getFloats("colour"), 0.5f);
    // Goes from float through auto to matrix: neither step may give "colour" a new number or add
    // to the count.
    vars.setAuto("colour", 20);
    vars.setMatrix("colour", Matrix());
    EXPECT_EQ(vars.getVariable("colour")->number, 1);
    EXPECT_EQ(vars.getSize("colour"), 16);
    EXPECT_EQ(vars.getCount(), 2);
}

TEST(ShaderVars, RemovedNumbersAreNotReused) {
    ShaderVars vars;
    vars.setFloat("a", 1);
    vars.setVec3("b", 1, 2, 3);
    EXPECT_TRUE(vars.remove("b"));
    EXPECT_FALSE(vars.remove("b"));
    EXPECT_FALSE(vars.remove(nullptr));
    EXPECT_FALSE(vars.contains("b"));
    vars.setFloat("c", 1);
    EXPECT_EQ(vars.getVariable("c")->number, 2);
    vars.setVec3("b", 1, 2, 3);
    EXPECT_EQ(vars.getVariable("b")->number, 3);
    // Three variables are alive, but "a", "b", "c" and the second "b" took numbers 0 to 3, so the
    // count is 4: it follows the numbers handed out, not the variables left.
    EXPECT_EQ(vars.getCount(), 4);
}

TEST(ShaderVars, CopyFromKeepsTypesAndLeavesOwnVariables) {
    ShaderVars source;
    Matrix m;
    m.setTranslation(vec3(1, 2, 3));
    source.setMatrix("mvp", m);
    source.setSampler("diffuse", 2);
    source.setAuto("time", 0);
    const float arr[6] = {1, 2, 3, 4, 5, 6};
    source.setFloats("arr", 2, 3, arr);

    ShaderVars copy;
    copy.setFloat("own", 9);
    // Same name as the sampler in the source but another type, so the copy has to replace the type
    // as well as the value.
    copy.setInt("diffuse", 5);
    EXPECT_EQ(copy.copyFrom(source), 4);
    EXPECT_EQ(copy.getVariable("mvp")->type, ShaderVars::MATRIX);
    // The translation sits in elements 12 to 14, so element 13 is its y, 2.
    EXPECT_EQ(copy.getFloats("mvp")[13], 2);
    EXPECT_EQ(*copy.getSampler("diffuse"), 2);
    EXPECT_EQ(copy.getVariable("time")->type, ShaderVars::AUTO);
    EXPECT_EQ(copy.getVariable("time")->value.i, 0);
    EXPECT_EQ(floatsOf(copy, "arr"), std::vector<float>(arr, arr + 6));
    EXPECT_NE(copy.getFloats("arr"), source.getFloats("arr")) << "arrays are copied, not shared";
    EXPECT_EQ(*copy.getFloats("own"), 9);
    // Copying a store onto itself must survive reading and writing the same variables; it reports
    // the five it holds: own, diffuse, mvp, time and arr.
    EXPECT_EQ(copy.copyFrom(copy), 5);
}

TEST(ShaderVars, UploadWithoutShaderOrTableDoesNothing) {
    ShaderVars vars;
    vars.setFloat("a", 1);
    int locations[1] = {0};
    // The table has a slot and the store a variable, so the null shader is what stops both calls.
    EXPECT_EQ(vars.upload(nullptr, locations, 1, nullptr, false), 0);
    EXPECT_EQ(vars.resolve(nullptr, locations, 1, true), 0);
}
