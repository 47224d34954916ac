/*
 * Checks that base::Ref keeps the reference count right through adopting, copying, moving and
 * resetting, and that each type's own rule ends its objects. Counted starts at 1 and deletes
 * itself, so it is adopted; Plain starts at 0 and is deleted by its RefTraits.
 */
#include <base/ref.h>

#include <gtest/gtest.h>

namespace {

// Deletes itself at its last release, as meshes and bind poses do.
struct Counted {
    int refs = 1; // a new object's first reference
    int* deleted;
    explicit Counted(int* d) : deleted(d) {}
    void addRef() { ++refs; }
    int release() {
        if (--refs == 0) {
            // The counter lives outside the object, so the test can read it after the delete.
            ++*deleted;
            delete this;
            return 0;
        }
        return refs;
    }
};

// Leaves deleting to the holder, as hardware buffers do.
struct Plain {
    int refs = 0;
    int* deleted;
    explicit Plain(int* d) : deleted(d) {}
    ~Plain() { ++*deleted; }
    void addRef() { ++refs; }
    int release() { return --refs; }
};

} // namespace

template <>
struct base::RefTraits<Plain> {
    static void addRef(Plain* p) { p->addRef(); }
    static void release(Plain* p) {
        if (p->release() <= 0) delete p;
    }
};

TEST(Ref, HoldsOneReferenceEachAndReleasesByTheTypesRule) {
    int deleted = 0;
    auto* object = new Counted(&deleted);
    {
        base::Ref<Counted> a;
        a.adopt(object);
        EXPECT_EQ(object->refs, 1);
        base::Ref<Counted> b(a);
        EXPECT_EQ(object->refs, 2);
        base::Ref<Counted> c(std::move(b));
        EXPECT_EQ(object->refs, 2);
        EXPECT_FALSE(b);
        c.reset(c.get()); // the object held: kept
        EXPECT_EQ(object->refs, 2);
        // The count goes to 3 with b = c, stays 3 on self-assignment, falls to 2 with c.reset(),
        // and to 1 when a gives up its own reference for b's.
        b = c;
        b = b;
        EXPECT_EQ(object->refs, 3);
        c.reset();
        a = std::move(b);
        EXPECT_EQ(object->refs, 1);
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1);

    int plainDeleted = 0;
    auto* plain = new Plain(&plainDeleted);
    {
        base::Ref<Plain> a(plain);
        base::Ref<Plain> b(a);
        EXPECT_EQ(plain->refs, 2);
        a.reset();
        EXPECT_EQ(plainDeleted, 0);
    }
    EXPECT_EQ(plainDeleted, 1);
    base::Ref<Plain> none(nullptr);
    EXPECT_EQ(none.get(), nullptr);
}
