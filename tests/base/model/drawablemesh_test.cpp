/*
 * Checks what a DrawableMesh takes from the Mesh it is given: its bounds and its skeleton link.
 * Bounds follow the mesh box and the transform once updateBounds is called. setSkeleton compares
 * the mesh's skin group names with the bone names and keeps the result as a bone map.
 */
#include "expect_math.h"

#include <base/drawablemesh.h>
#include <base/mesh.h>
#include <base/skeleton.h>

#include <gtest/gtest.h>

using base::DrawableMesh;
using base::Mesh;

// A mesh without buffers: nothing reaches GL.
TEST(DrawableMesh, BoundsOfTheMeshBoxUnderTheTransform) {
    Mesh mesh;
    mesh.getBounds().set(-1, 0, 2, 1, 3, 4);
    DrawableMesh d(&mesh, nullptr, 12);
    EXPECT_EQ(d.getQueue(), 12);
    EXPECT_EQ(d.getInstanceCount(), 1);
    EXPECT_EQ(d.getVertexArray(), 0u);
    d.updateBounds();
    expectNear(d.getBounds().min, vec3(-1, 0, 2));
    expectNear(d.getBounds().max, vec3(1, 3, 4));

    // A quarter turn about z takes (x, y) to (-y, x): y from 0 to 3 becomes x from -3 to 0, and
    // the shift by 10 gives 7 to 10.
    Matrix m;
    Quaternion(vec3(0, 0, 1), kPi / 2).toMatrix(m);
    m.setTranslation(vec3(10, 0, 0));
    d.setTransform(&m);
    d.updateBounds();
    expectNear(d.getBounds().min, vec3(7, -1, 2));
    expectNear(d.getBounds().max, vec3(10, 1, 4));
}

TEST(DrawableMesh, SkeletonKeptOnlyForSkinnedMeshes) {
    base::Skeleton skeleton;
    skeleton.addBone(nullptr, "root");
    skeleton.addBone(skeleton.getBone(0), "arm");
    Mesh plain, skinned;
    skinned.initSkin(2, 1);
    // The groups are named in the reverse of the bone order, so a map built by position instead of
    // by name would read {0, 1} and fail.
    skinned.setSkinGroup(0, "arm");
    skinned.setSkinGroup(1, "root");

    DrawableMesh a(&plain);
    a.setSkeleton(&skeleton);
    EXPECT_EQ(a.getSkeleton(), nullptr);
    EXPECT_EQ(a.getBoneMap(), nullptr);

    DrawableMesh b(&skinned);
    b.setSkeleton(&skeleton);
    EXPECT_EQ(b.getSkeleton(), &skeleton);
    ASSERT_NE(b.getBoneMap(), nullptr);
    EXPECT_EQ(b.getBoneMap()[0], 1);
    EXPECT_EQ(b.getBoneMap()[1], 0);
    b.setSkeleton(nullptr);
    EXPECT_EQ(b.getSkeleton(), nullptr);
    EXPECT_EQ(b.getBoneMap(), nullptr);
}
