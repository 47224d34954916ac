/*
 * Checks a source of shader values that are looked up by name or index and read through a pointer.
 * A test sets inputs such as camera, model matrix, time or viewport, then reads variables through
 * getVariable. Products and inverses are worked out on reading and kept until one of their inputs
 * is set again. The valid mask and the compute count make that caching visible to the tests.
 */
#include "expect_math.h"

#include <base/autovariables.h>
#include <base/camera.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using base::AutoVariableSource;
using V = AutoVariableSource;

namespace {

// The starting values are ones no successful read gives, so an output left alone can be
// recognised.
struct Value {
    int kind = -1, components = -1, count = -1;
    const float* data = nullptr;
};

// data points at memory of the source or of the caller, not at a copy, so a later setter can
// change what it shows.
Value read(AutoVariableSource& s, int index) {
    Value v;
    v.kind = s.getVariable(index, v.components, v.count, v.data);
    return v;
}

// Copies the 16 floats, so the result stays as it was when the source changes. The variable must
// be a matrix.
Matrix matrixOf(const Value& v) {
    Matrix m;
    for (int i = 0; i < 16; ++i) m.m[i] = v.data[i];
    return m;
}

void expectMatrix(const Matrix& a, const Matrix& b, float eps = 1e-4f) {
    expectMatrixNear(a, b, eps);
}

// A rotation and a translation without scale, the kind of matrix whose inverse the source gets
// right.
Matrix rigid(const vec3& axis, float angle, const vec3& t) {
    Matrix m;
    Quaternion(axis, angle).toMatrix(m);
    m.setTranslation(t);
    return m;
}

} // namespace

TEST(AutoVariables, NamesAndShapes) {
    struct Case {
        const char* name;
        int kind, components;
    };
    // Listed in index order, since the position in the table is the index that is checked.
    const Case cases[V::COUNT] = {
        {"time", 1, 1},
        {"frame_time", 1, 1},
        {"model_matrix", 4, 16},
        {"view_matrix", 4, 16},
        {"projection_matrix", 4, 16},
        {"modelview_matrix", 4, 16},
        {"viewprojection_matrix", 4, 16},
        {"modelviewprojection_matrix", 4, 16},
        {"inverse_model_matrix", 4, 16},
        {"inverse_view_matrix", 4, 16},
        {"inverse_projection_matrix", 4, 16},
        {"inverse_modelview_matrix", 4, 16},
        {"inverse_viewprojection_matrix", 4, 16},
        {"inverse_modelviewprojection_matrix", 4, 16},
        {"viewport_size", 1, 4},
        {"far_clip", 1, 1},
        {"near_clip", 1, 1},
        {"camera_position", 1, 3},
        {"camera_direction", 1, 3},
        {"skin_matrices", 4, 16},
        {"custom", 1, 4},
    };
    AutoVariableSource s;
    for (int i = 0; i < V::COUNT; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_STREQ(V::variableName(i), cases[i].name);
        EXPECT_STREQ(s.getVariableName(i), cases[i].name);
        EXPECT_EQ(V::variableIndex(cases[i].name), i);
        Value v = read(s, i);
        EXPECT_EQ(v.kind, cases[i].kind);
        EXPECT_EQ(v.components, cases[i].components);
        // No skin matrices are set yet, so their count is 0 while the shape is already known.
        EXPECT_EQ(v.count, i == V::SKIN_MATRICES ? 0 : 1);
    }
    // The table has 21 entries, so 21 is the first index past the end.
    EXPECT_EQ(V::variableName(21), nullptr);
    EXPECT_EQ(V::variableName(-1), nullptr);
    EXPECT_EQ(V::variableIndex("Time"), -1);
    EXPECT_EQ(V::variableIndex(nullptr), -1);
    Value untouched;
    for (int index : {21, -1, 1000}) {
        // Kind 0 means there is no such variable, and the other outputs must stay untouched.
        untouched.kind = s.getVariable(index, untouched.components, untouched.count, untouched.data);
        EXPECT_EQ(untouched.kind, 0);
        EXPECT_EQ(untouched.components, -1);
        EXPECT_EQ(untouched.count, -1);
        EXPECT_EQ(untouched.data, nullptr);
    }
}

TEST(AutoVariables, InitialValues) {
    AutoVariableSource s;
    EXPECT_FLOAT_EQ(*read(s, V::FRAME_TIME).data, 1.0f / 60);
    EXPECT_EQ(*read(s, V::TIME).data, 0);
    // Indexes 2 to 13: with no camera or model set, all the matrices are the identity.
    for (int i = V::MODEL_MATRIX; i <= V::INVERSE_MODELVIEWPROJECTION_MATRIX; ++i) {
        expectMatrix(matrixOf(read(s, i)), Matrix());
    }
    const float* custom = read(s, V::CUSTOM).data;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(custom[i], 0);
    s.setTime(2.5f, 0.25f);
    EXPECT_EQ(*read(s, V::TIME).data, 2.5f);
    EXPECT_EQ(*read(s, V::FRAME_TIME).data, 0.25f);
}

TEST(AutoVariables, CameraValuesAndDerivedMatrices) {
    base::Camera camera(60, 1.5f, 0.5f, 80);
    // Looking from z = 5 at the origin, the view moves the world by -5 along z, so its inverse
    // holds the camera position in elements 12 to 14.
    camera.lookAt(vec3(0, 0, 5), vec3(0, 0, 0), vec3(0, 1, 0));
    AutoVariableSource s;
    s.setCamera(&camera);

    const Matrix inverseView = matrixOf(read(s, V::INVERSE_VIEW_MATRIX));
    EXPECT_NEAR(inverseView.m[12], 0, 1e-6f);
    EXPECT_NEAR(inverseView.m[13], 0, 1e-6f);
    EXPECT_NEAR(inverseView.m[14], 5, 1e-6f);
    const float* pos = read(s, V::CAMERA_POSITION).data;
    EXPECT_EQ(pos[2], 5);
    const float* dir = read(s, V::CAMERA_DIRECTION).data;
    // The camera looks towards -z, yet the value is +1: the direction points from the target back
    // to the camera.
    EXPECT_EQ(dir[2], 1);
    EXPECT_EQ(*read(s, V::NEAR_CLIP).data, 0.5f);
    EXPECT_EQ(*read(s, V::FAR_CLIP).data, 80);

    camera.lookAt(vec3(2, 3, 4), vec3(-1, 0, 1), vec3(0, 1, 0));
    // Set again because the camera has moved since the first call.
    s.setCamera(&camera);
    // A tilted axis and an uneven offset make a wrong order of factors show up in the products.
    const Matrix M = rigid(vec3(1, 2, 3), 0.7f, vec3(4, -2, 1));
    s.setModelMatrix(M);
    const Matrix V_ = camera.getViewMatrix();
    const Matrix P = camera.getProjectionMatrix();
    expectMatrix(matrixOf(read(s, V::MODEL_MATRIX)), M);
    expectMatrix(matrixOf(read(s, V::VIEW_MATRIX)), V_);
    expectMatrix(matrixOf(read(s, V::PROJECTION_MATRIX)), P);
    expectMatrix(matrixOf(read(s, V::MODELVIEW_MATRIX)), V_ * M);
    expectMatrix(matrixOf(read(s, V::VIEWPROJECTION_MATRIX)), P * V_);
    expectMatrix(matrixOf(read(s, V::MODELVIEWPROJECTION_MATRIX)), P * V_ * M);
    // Each inverse undoes its matrix.
    const std::pair<int, int> inverses[] = {
        {V::INVERSE_MODEL_MATRIX, V::MODEL_MATRIX},
        {V::INVERSE_VIEW_MATRIX, V::VIEW_MATRIX},
        {V::INVERSE_PROJECTION_MATRIX, V::PROJECTION_MATRIX},
        {V::INVERSE_MODELVIEW_MATRIX, V::MODELVIEW_MATRIX},
        {V::INVERSE_VIEWPROJECTION_MATRIX, V::VIEWPROJECTION_MATRIX},
        {V::INVERSE_MODELVIEWPROJECTION_MATRIX, V::MODELVIEWPROJECTION_MATRIX},
    };
    for (auto [inv, m] : inverses) {
        SCOPED_TRACE(V::variableName(inv));
        expectMatrix(matrixOf(read(s, inv)) * matrixOf(read(s, m)), Matrix(), 1e-4f);
    }

    // The rigid rule ignores scale: the "inverse" of a doubling is another doubling.
    Matrix scaled;
    scaled.scale(2);
    s.setModelMatrix(scaled);
    // The rule transposes the rotation part, and a diagonal of 2 stays 2 when transposed. The
    // product is 2 x 2 = 4, where a true inverse would give 1.
    EXPECT_NEAR((matrixOf(read(s, V::INVERSE_MODEL_MATRIX)) * scaled).m[0], 4, 1e-6f);
}

TEST(AutoVariables, DerivedMatricesAreComputedOnlyWhenAskedAndStale) {
    base::Camera camera(60, 1, 1, 10);
    camera.lookAt(vec3(1, 2, 3), vec3(0, 0, 0), vec3(0, 1, 0));
    AutoVariableSource s;
    s.setCamera(&camera);
    // Setting the camera computes nothing; work starts with a read.
    EXPECT_EQ(s.getComputeCount(), 0);
    EXPECT_EQ(s.getValidMask(), 0u);

    read(s, V::VIEWPROJECTION_MATRIX);
    read(s, V::INVERSE_VIEW_MATRIX);
    EXPECT_EQ(s.getComputeCount(), 2);

    // Many drawables: the per-pass matrices are not computed again, the model ones once per
    // read after a change, and not at all when nobody reads them.
    for (int i = 0; i < 5; ++i) {
        // Two sets and two reads of the model-view in one pass cost one computation. The other two
        // reads do not depend on the model and cost none, hence 5 for the five passes.
        s.setModelMatrix(rigid(vec3(0, 1, 0), 0.1f * i, vec3(float(i), 0, 0)));
        s.setModelMatrix(rigid(vec3(0, 1, 0), 0.2f * i, vec3(float(i), 0, 0)));
        read(s, V::MODELVIEW_MATRIX);
        read(s, V::MODELVIEW_MATRIX);
        read(s, V::VIEWPROJECTION_MATRIX);
        read(s, V::INVERSE_VIEW_MATRIX);
    }
    EXPECT_EQ(s.getComputeCount(), 2 + 5);

    for (int i = V::MODELVIEW_MATRIX; i <= V::INVERSE_MODELVIEWPROJECTION_MATRIX; ++i) read(s, i);
    const uint32_t all = 0x3FE0; // bits 5 to 13
    EXPECT_EQ(s.getValidMask(), all);
    s.setModelMatrix(Matrix());
    // What survives a new model are the matrices without it: view-projection (6) and the inverses
    // of view (9), projection (10) and view-projection (12).
    EXPECT_EQ(s.getValidMask(), (1u << 6) | (1u << 9) | (1u << 10) | (1u << 12));

    // An inverse of a product computes the product first, once.
    const int before = s.getComputeCount();
    // The new model made the product stale, so this takes two steps: the product and its inverse.
    // The product is then valid for the read that follows.
    read(s, V::INVERSE_MODELVIEWPROJECTION_MATRIX);
    EXPECT_EQ(s.getComputeCount(), before + 2);
    read(s, V::MODELVIEWPROJECTION_MATRIX);
    EXPECT_EQ(s.getComputeCount(), before + 2);

    // The same pointer still clears everything, as the camera behind it may have changed.
    s.setCamera(&camera);
    EXPECT_EQ(s.getValidMask(), 0u);
}

// The product is exactly P x V x M of the camera set last and the model set last.
TEST(AutoVariables, ModelViewProjectionFollowsEveryCameraAndModel) {
    base::Camera near(60, 1, 1, 10), far(40, 2, 0.5f, 100);
    near.lookAt(vec3(1, 2, 3), vec3(0, 0, 0), vec3(0, 1, 0));
    far.lookAt(vec3(-4, 1, 9), vec3(1, 0, 0), vec3(0, 1, 0));
    const Matrix models[] = {rigid(vec3(0, 1, 0), 0.3f, vec3(1, 2, 3)),
                             rigid(vec3(1, 0, 0), 1.1f, vec3(-2, 0, 5))};
    AutoVariableSource s;
    // The return to the first camera would reveal a product kept from its earlier turn.
    for (const base::Camera* camera : {&near, &far, &near}) {
        s.setCamera(camera);
        for (const Matrix& m : models) {
            s.setModelMatrix(m);
            const Matrix expected = camera->getProjectionMatrix() * camera->getViewMatrix() * m;
            const Matrix got = matrixOf(read(s, V::MODELVIEWPROJECTION_MATRIX));
            // Compared without tolerance. Float products depend on grouping, so the source has to
            // multiply as the line above does: projection by view first, then by model.
            for (int i = 0; i < 16; ++i) EXPECT_EQ(got.m[i], expected.m[i]) << i;
        }
    }
}

TEST(AutoVariables, SkinMatrices) {
    std::vector<Matrix> palette(6);
    // Gives matrix i the x offset i, so element 12 tells which one was taken.
    for (int i = 0; i < 6; ++i) palette[i].setTranslation(vec3(float(i), 0, 0));
    AutoVariableSource s;

    // The list picks palette entries in its own order: the x offsets 5, 0 and 2 must appear at
    // floats 12, 28 and 44.
    const int gather[] = {5, 0, 2};
    s.setSkinMatrices(3, palette.data(), gather);
    Value v = read(s, V::SKIN_MATRICES);
    EXPECT_EQ(v.count, 3);
    EXPECT_EQ(v.components, 16);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v.data[16 * i + 12], float(gather[i]));
    const float* buffer = v.data;

    const int fewer[] = {4, 1};
    s.setSkinMatrices(2, palette.data(), fewer);
    v = read(s, V::SKIN_MATRICES);
    EXPECT_EQ(v.count, 2);
    EXPECT_EQ(v.data, buffer) << "the 3-matrix buffer is kept";
    EXPECT_EQ(v.data[12], 4);
    EXPECT_EQ(v.data[16 + 12], 1);

    // Without a list nothing is gathered and the palette itself is read, so it has to stay alive
    // and in place while the source uses it.
    s.setSkinMatrices(6, palette.data(), nullptr);
    v = read(s, V::SKIN_MATRICES);
    EXPECT_EQ(v.count, 6);
    EXPECT_EQ(v.data, palette[0].m) << "used in place";

    // A null palette counts as no matrices, whatever number comes with it.
    s.setSkinMatrices(4, nullptr, nullptr);
    EXPECT_EQ(read(s, V::SKIN_MATRICES).count, 0);
}

TEST(AutoVariables, CustomData) {
    AutoVariableSource s;
    const float data[4] = {1, 2, 3, 4};
    s.setCustomData(data);
    // The caller's array is used directly, so it must outlive the reads; null brings back four
    // zeros.
    EXPECT_EQ(read(s, V::CUSTOM).data, data);
    s.setCustomData(nullptr);
    const float* zero = read(s, V::CUSTOM).data;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(zero[i], 0);
}

TEST(AutoVariables, Viewport) {
    AutoVariableSource s;
    s.setViewport(640, 480);
    const float* v = read(s, V::VIEWPORT_SIZE).data;
    EXPECT_EQ(v[0], 640);
    EXPECT_EQ(v[1], 480);
    // The last two components are the reciprocals of width and height.
    EXPECT_FLOAT_EQ(v[2], 1 / 640.0f);
    EXPECT_FLOAT_EQ(v[3], 1 / 480.0f);
    s.setViewport(0, 0);
    // v was read before the second call but shows its result, since it points into the source. A
    // size of 0 gives 0 instead of a division by zero.
    EXPECT_EQ(v[2], 0);
}
