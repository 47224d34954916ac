/*
 * Puts small recording drawables into render queues and checks which of them are drawn, in what
 * order and with which automatic variables. A flush walks the chosen queues and calls draw with
 * the queue's own state; the recorder reads the variables back from that state and appends them to
 * a log the test owns. The order comes from the sort mode and the camera on the state, or from
 * materials and distance in an optimised queue, so all of these are set before the flush. The last
 * part checks the state and the drawable without a flush.
 */
#include <base/autovariables.h>
#include <base/camera.h>
#include <base/drawable.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/renderqueue.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <vector>

using base::AutoVariableSource;
using base::Drawable;
using base::RenderQueue;
using base::RenderState;

namespace {

// Records the order of draws and what the automatic variables held at each.
struct Draw {
    int id;
    float modelZ;
    float custom;
};

class Recorder : public Drawable {
public:
    Recorder(int id, std::vector<Draw>& log) : m_id(id), m_log(log) {}
    // The variables are read inside the draw because they change from one drawable to the next;
    // after the flush the differences between draws could no longer be seen.
    void draw(RenderState& state) override {
        int components, count;
        const float* model;
        const float* custom;
        state.getAutoVariables()->getVariable(AutoVariableSource::MODEL_MATRIX, components, count, model);
        state.getAutoVariables()->getVariable(AutoVariableSource::CUSTOM, components, count, custom);
        // Matrices keep their translation in elements 12 to 14, so element 14 is the z the test
        // placed the drawable at.
        m_log.push_back({m_id, model[14], custom[0]});
    }

private:
    int m_id;
    // Held by reference, so the log must outlive the recorder; the tests declare the log first.
    std::vector<Draw>& m_log;
};

std::vector<int> ids(const std::vector<Draw>& log) {
    std::vector<int> out;
    for (const Draw& d : log) out.push_back(d.id);
    return out;
}

} // namespace

TEST(RenderQueue, QueueNumbersAreBytes) {
    std::vector<Draw> log;
    Recorder d(1, log);
    RenderQueue q;
    q.add(&d, 300);
    // Only the low eight bits of a number count: 300 - 256 = 44, so 44 and 300 name the same
    // queue, and 258 below becomes 2.
    EXPECT_EQ(q.getQueue(44).size(), 1u);
    EXPECT_EQ(q.getQueue(300).size(), 1u);
    q.setSortMode(258, 1);
    EXPECT_EQ(q.getSortMode(2), 1);
    q.flush(44, 44);
    EXPECT_EQ(ids(log), std::vector<int>{1});
    q.clear();
    EXPECT_TRUE(q.getQueue(44).empty());
}

TEST(RenderQueue, SortModesOrderByCameraPositionDotTranslation) {
    struct Case {
        const char* what;
        int mode;
        bool camera;
        vec3 eye;
        std::vector<int> expected; // empty: any order
    };
    // The key is the dot product of eye and translation. With the eye at (0, 0, 10) the z values
    // 1, 3, 2 give 10, 30, 20; with (0, 0, -1) they give -1, -3, -2, so ascending order starts
    // with drawable 3. Without a camera there is nothing to compute a key from, and even mode 2
    // leaves the order alone.
    const Case cases[] = {
        {"unsorted", 0, true, vec3(0, 0, 10), {1, 3, 2}},
        {"ascending keys 10, 20, 30", 1, true, vec3(0, 0, 10), {1, 2, 3}},
        {"descending", 2, true, vec3(0, 0, 10), {3, 2, 1}},
        {"camera behind: keys negate", 1, true, vec3(0, 0, -1), {3, 2, 1}},
        {"camera at the origin: every key 0", 1, true, vec3(), {}},
        {"no camera: stored order", 2, false, vec3(), {1, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Draw> log;
        // The queue holds plain pointers, so each recorder gets its own allocation; stored by
        // value, they would move when the vector grows.
        std::vector<std::unique_ptr<Recorder>> drawables;
        RenderQueue q;
        base::Camera camera;
        camera.setPosition(c.eye);
        if (c.camera) q.getState().setCamera(&camera);
        // Added out of order, so that unsorted, ascending and descending each give a different
        // result. The id equals z, which lets the log be checked against the model matrix.
        for (int z : {1, 3, 2}) {
            drawables.push_back(std::make_unique<Recorder>(z, log));
            drawables.back()->getTransformMatrix()->setTranslation(vec3(0, 0, static_cast<float>(z)));
            q.add(drawables.back().get(), 7);
        }
        q.setSortMode(7, c.mode);
        q.flush(0, 255);
        std::vector<int> order = ids(log);
        if (c.expected.empty()) {
            // Equal keys leave the order open, so the check is only that each drawable was drawn
            // once.
            std::sort(order.begin(), order.end());
            EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
        } else {
            EXPECT_EQ(order, c.expected);
            // The sorted order stays in the queue.
            std::vector<int> stored;
            for (Drawable* d : q.getQueue(7))
                stored.push_back(static_cast<int>(d->getTransformMatrix()->m[14]));
            EXPECT_EQ(stored, c.expected);
        }
        for (const Draw& d : log)
            EXPECT_EQ(d.modelZ, static_cast<float>(d.id)) << "model matrix of the drawable";
    }
}

TEST(RenderQueue, FlushDrawsTheRangeWithEachDrawablesCustomData) {
    std::vector<Draw> log;
    Recorder a(1, log), b(2, log), c(3, log), d(4, log);
    float custom[4] = {0.5f, 0, 0, 0};
    b.setCustomData(custom);
    RenderQueue q;
    // Added first but to the higher queue, so its place at the end of the log shows that the queue
    // number outranks the order of addition.
    q.add(&c, 9);
    q.add(&a, 3);
    q.add(&b, 3);
    q.add(&d, 10);
    q.flush(9, 3);
    EXPECT_TRUE(log.empty()) << "first above last";
    // Both ends belong to the range: queues 3 and 9 are drawn, and d in queue 10 is left out.
    q.flush(3, 9);
    EXPECT_EQ(ids(log), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(log[0].custom, 0) << "no data: the zero vector";
    EXPECT_EQ(log[1].custom, 0.5f);
    // Drawn right after b, so a zero here shows that b's data does not carry over to the next
    // drawable.
    EXPECT_EQ(log[2].custom, 0);
    EXPECT_EQ(q.getQueue(3).size(), 2u) << "flushing keeps the queues";
}

TEST(RenderQueue, RemoveMovesTheLastEntryIntoTheGap) {
    std::vector<Draw> log;
    Recorder a(1, log), b(2, log), c(3, log);
    RenderQueue q;
    for (Recorder* r : {&a, &b, &c}) q.add(r, 1);
    q.remove(&a, 1);
    // Removing a from a, b, c puts c into slot 0, so the order of addition does not survive a
    // removal.
    EXPECT_EQ(q.getQueue(1), (std::vector<Drawable*>{&c, &b}));
    // Neither call finds its drawable: a is already gone, and b sits in queue 1, not 2. Both must
    // leave queue 1 as it is.
    q.remove(&a, 1);
    q.remove(&b, 2);
    EXPECT_EQ(q.getQueue(1).size(), 2u);
}

TEST(RenderState, SchemeIdsAndCamera) {
    RenderState s;
    EXPECT_EQ(s.getSchemeId(), 0);
    EXPECT_EQ(s.getCamera(), nullptr);
    EXPECT_NE(s.getAutoVariables(), nullptr);
    s.setScheme("shadow");
    EXPECT_EQ(s.getSchemeId(), base::getSchemeId("shadow"));
    EXPECT_NE(s.getSchemeId(), 0);
    // Empty and null names both lead back to 0, the id a new state starts with.
    s.setScheme("");
    EXPECT_EQ(s.getSchemeId(), 0);
    s.setScheme(nullptr);
    EXPECT_EQ(s.getSchemeId(), 0);

    base::Camera camera;
    camera.setPosition(vec3(1, 2, 3));
    s.setCamera(&camera);
    int components, count;
    const float* position;
    s.getAutoVariables()->getVariable(AutoVariableSource::CAMERA_POSITION, components, count, position);
    EXPECT_EQ(position[2], 3);
    s.setCamera(nullptr);
    EXPECT_EQ(s.getCamera(), nullptr);
    s.getAutoVariables()->getVariable(AutoVariableSource::CAMERA_POSITION, components, count, position);
    EXPECT_EQ(position[2], 3) << "a null camera leaves the variables alone";
}

TEST(Drawable, TransformBoundsAndAttributeLocations) {
    std::vector<Draw> log;
    Recorder d(1, log);
    EXPECT_EQ(d.getBounds().min, vec3());
    EXPECT_EQ(d.getBounds().max, vec3()) << "zero corners, not the empty box";
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.getQueue(), 0);
    EXPECT_EQ(d.getVertexArray(), 0u);

    Matrix* own = d.getTransformMatrix();
    own->setTranslation(vec3(1, 2, 3));
    d.setTransform(nullptr);
    EXPECT_EQ(d.getTransformMatrix(), own) << "already own: kept with its values";
    EXPECT_EQ(own->m[12], 1);
    Matrix external;
    external.setTranslation(vec3(4, 5, 6));
    // The address is kept, not a copy of the matrix, so the external matrix must live as long as
    // the drawable uses it.
    d.setTransform(&external);
    EXPECT_EQ(d.getTransformMatrix(), &external);
    EXPECT_TRUE(d.hasExternalTransform());
    d.setTransform(nullptr);
    EXPECT_FALSE(d.hasExternalTransform());
    EXPECT_EQ(d.getTransformMatrix()->m[12], 0) << "a fresh identity";
    EXPECT_EQ(external.m[12], 4);

    using A = base::VertexAttribute;
    // Pairs of semantic and expected location. Unknown semantics such as 9 and -1 give 0, the same
    // as POSITION and CUSTOM, so a result of 0 does not tell them apart.
    const int expected[][2] = {{A::POSITION, 0}, {A::NORMAL, 1},  {A::TEXCOORD, 3}, {A::COLOUR, 4},
                               {A::TANGENT, 2},  {A::INDICES, 5}, {A::WEIGHTS, 6},  {A::CUSTOM, 0},
                               {9, 0},           {-1, 0}};
    for (const auto& e : expected)
        EXPECT_EQ(Drawable::getAttributeLocation(e[0]), e[1]) << "semantic " << e[0];
}

// The scene component's queues: kept boxes outside the view are skipped; in an unsorted queue
// the opaque draws go material by material (the nearest first), each near to far, and a
// blended draw keeps its place.
TEST(RenderQueue, OptimisedQueuesCullAndOrderOpaqueDraws) {
    base::Material a, b, blended;
    a.addScheme(nullptr);
    b.addScheme(nullptr);
    blended.addScheme(nullptr)->setBlendMode(base::BlendState::ALPHA);
    struct Item {
        base::Material* material;
        vec3 place;
        bool kept; // the box around the place is kept
    };
    struct Case {
        const char* what;
        bool optimised;
        std::vector<Item> items; // ids 1, 2, 3 in order of addition
        std::vector<int> expected;
    };
    const vec3 farRight(100, 0, 0);
    // The camera stands at z = 10, so z = 5, 0 and -5 lie 5, 10 and 15 away. In the second case b
    // at distance 5 is nearest and goes first, then both draws of a at 6 and 15, giving 2, 3, 1.
    // In the third the blended draw parts the two opaque ones, which therefore do not change
    // places.
    const Case cases[] = {
        {"near to far",
         true,
         {{&a, vec3(0, 0, 0), false}, {&a, vec3(0, 0, 5), false}, {&a, vec3(0, 0, -5), false}},
         {2, 1, 3}},
        {"the material of the nearest draw first",
         true,
         {{&a, vec3(0, 0, -5), false}, {&b, vec3(0, 0, 5), false}, {&a, vec3(0, 0, 4), false}},
         {2, 3, 1}},
        {"a blended draw keeps its place",
         true,
         {{&a, vec3(0, 0, -5), false}, {&blended, vec3(0, 0, 0), false}, {&a, vec3(0, 0, 5), false}},
         {1, 2, 3}},
        {"a kept box outside the view is skipped",
         true,
         {{&a, farRight, true}, {&a, farRight, false}, {&a, vec3(), true}},
         {3, 2}},
        {"not optimised: the order of addition",
         false,
         {{&a, vec3(0, 0, -5), false}, {&b, vec3(0, 0, 5), false}, {&a, farRight, true}},
         {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Draw> log;
        std::vector<std::unique_ptr<Recorder>> drawables;
        RenderQueue q;
        q.setOptimised(c.optimised);
        base::Camera camera(60, 1, 0.1f, 100);
        camera.lookAt(vec3(0, 0, 10), vec3(), vec3(0, 1, 0));
        q.getState().setCamera(&camera);
        int id = 0;
        for (const Item& item : c.items) {
            drawables.push_back(std::make_unique<Recorder>(++id, log));
            Recorder& d = *drawables.back();
            d.setMaterial(item.material);
            d.getTransformMatrix()->setTranslation(item.place);
            if (item.kept) {
                // The corners already contain the place, so the box is in world space. For the far
                // right item x runs from 99 to 101, well outside a 60 degree view, which reaches
                // about 5.8 to each side at this depth.
                d.getBounds().min = item.place - vec3(1, 1, 1);
                d.getBounds().max = item.place + vec3(1, 1, 1);
                d.setBoundsKept(true);
            }
            q.add(&d, 0);
        }
        q.flush(0, 0);
        EXPECT_EQ(ids(log), c.expected);
        // The queue itself keeps the order of addition.
        ASSERT_EQ(q.getQueue(0).size(), c.items.size());
        // Culling and ordering work on the flush alone; the stored entries stay as added,
        // including those that were skipped.
        EXPECT_EQ(q.getQueue(0)[0], drawables[0].get());
    }
}
