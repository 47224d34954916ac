/*
 * Checks how Delegate handles hold, share, replace and call their targets: free functions,
 * capturing lambdas, function objects, member functions and member functions with bound arguments.
 * Ownership is observed through Probe, whose static counters rise and fall with its copies. The
 * DelegateLifetime fixture zeroes those counters before a test and expects no live probe after it,
 * so a test using it has to let go of its handles before its body ends. Tests written with plain
 * TEST create no probes and compare call results instead.
 */
#include <base/delegate.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A function object that counts its live copies and its calls, so that a test can see
// the one copy held by a target and when that target is destroyed.
struct Probe {
    static inline int live = 0;
    static inline int calls = 0;
    int offset;
    explicit Probe(int o) : offset(o) { ++live; }
    // Declaring a copy constructor suppresses the implicit move constructor, so moving a closure
    // that captures a probe also lands here and the count stays paired with the destructor.
    Probe(const Probe& o) : offset(o.offset) { ++live; }
    Probe& operator=(const Probe&) = delete;
    ~Probe() { --live; }
    int operator()(int x) const {
        ++calls;
        return x + offset;
    }
};

using IntFn = Delegate<int(int)>;

// A capturing lambda holding a probe: each target holds exactly one probe.
IntFn probeDelegate(int offset) {
    IntFn d;
    // The closure temporary and its probe die at the end of this statement, leaving one live
    // probe, the one inside the target.
    d = [p = Probe(offset)](int x) { return p(x); };
    return d;
}

class DelegateLifetime : public ::testing::Test {
protected:
    void SetUp() override {
        Probe::live = 0;
        Probe::calls = 0;
    }
    // Runs after the test body has returned, when handles local to the test are already destroyed.
    void TearDown() override { EXPECT_EQ(Probe::live, 0) << "a target was leaked or destroyed twice"; }
};

} // namespace

TEST_F(DelegateLifetime, EmptyHandleIsFalse) {
    IntFn d;
    EXPECT_FALSE(d);
    EXPECT_FALSE(d.isValid());
    IntFn copy(d);
    EXPECT_FALSE(copy);
    d = copy;
    EXPECT_FALSE(d);
}

TEST_F(DelegateLifetime, CopiesShareOneTargetDestroyedByTheLastRelease) {
    IntFn* a = new IntFn(probeDelegate(10));
    ASSERT_TRUE(*a);
    EXPECT_EQ(Probe::live, 1);
    IntFn b(*a);
    IntFn c;
    c = b;
    EXPECT_EQ(Probe::live, 1) << "copying a handle must not copy its target";
    EXPECT_EQ((*a)(1), 11);
    EXPECT_EQ(b(2), 12);
    EXPECT_EQ(c(3), 13);
    EXPECT_EQ(Probe::calls, 3);

    delete a;
    EXPECT_EQ(Probe::live, 1);
    EXPECT_EQ(b(4), 14);
    b.release();
    EXPECT_FALSE(b);
    EXPECT_EQ(Probe::live, 1);
    EXPECT_EQ(c(5), 15);
    c.clear();
    EXPECT_EQ(Probe::live, 0);
}

TEST_F(DelegateLifetime, RebindingReleasesThePreviousTarget) {
    IntFn a = probeDelegate(1);
    IntFn b = a;
    a = [p = Probe(2)](int x) { return p(x); };
    EXPECT_EQ(Probe::live, 2) << "the first target is still held by the copy";
    EXPECT_EQ(a(0), 2);
    EXPECT_EQ(b(0), 1);

    struct Doubler {
        int twice(int x) { return 2 * x; }
    } doubler;
    b.bind(&doubler, &Doubler::twice);
    EXPECT_EQ(Probe::live, 1) << "rebinding the last copy destroys its target";
    EXPECT_EQ(b(21), 42);

    a.bind(Probe(3));
    EXPECT_EQ(Probe::live, 1);
    EXPECT_EQ(a(0), 3);
}

TEST_F(DelegateLifetime, SelfAssignmentKeepsTheCount) {
    IntFn a = probeDelegate(7);
    IntFn& same = a;
    // If assignment dropped the old target before taking the new one, the only reference would go
    // here and the target with it.
    a = same;
    ASSERT_TRUE(a);
    EXPECT_EQ(a(0), 7);
    IntFn b = a;
    // Two handles remain on one target, so the count must still be 2: the first release leaves the
    // probe alive and the second destroys it.
    b = same; // another handle of the same target
    a = same;
    a.release();
    EXPECT_EQ(Probe::live, 1);
    b.release();
    EXPECT_EQ(Probe::live, 0) << "the count drifted";
}

TEST_F(DelegateLifetime, AssigningZeroDropsOneReference) {
    IntFn a = probeDelegate(1);
    IntFn b = a;
    a = 0;
    EXPECT_FALSE(a);
    EXPECT_EQ(Probe::live, 1);
    EXPECT_EQ(b(1), 2);
    b = 0;
    EXPECT_EQ(Probe::live, 0);
    b = 0;
    EXPECT_FALSE(b);
}

int addOne(int x) {
    return x + 1;
}

TEST_F(DelegateLifetime, NullFunctionPointerOverASharedTargetLeavesTheOtherCopyAlone) {
    int (*none)(int) = nullptr;
    for (bool byAssignment : {false, true}) {
        SCOPED_TRACE(byAssignment ? "operator=" : "bind");
        IntFn a = probeDelegate(5);
        IntFn b = a;
        if (byAssignment)
            b = none;
        else
            b.bind(none);
        EXPECT_FALSE(b);
        ASSERT_TRUE(a);
        EXPECT_EQ(a(1), 6);
        // With b's reference already given up by the null assignment or bind, this release is the
        // last one; a reference left behind would keep live at 1.
        a.release();
        EXPECT_EQ(Probe::live, 0) << "the remaining copy should have held the only reference";
    }
    IntFn f;
    f.bind(&addOne);
    ASSERT_TRUE(f);
    EXPECT_EQ(f(1), 2);
    f = nullptr;
    EXPECT_FALSE(f);
}

namespace {

struct Shape {
    virtual ~Shape() = default;
    virtual int sides() { return 0; }
};
struct Square : Shape {
    int sides() override { return 4; }
};

} // namespace

TEST(Delegate, VirtualMemberCallsTheDynamicOverride) {
    Square square;
    Shape* shape = &square;
    Delegate<int()> d;
    d.bind(shape, &Shape::sides);
    EXPECT_EQ(d(), 4) << "a virtual member calls the dynamic class's override";
    EXPECT_EQ(makeDelegate(&square, &Shape::sides)(), 4);
}

namespace {

struct Widget {
    int id;
};
struct Button : Widget {};

struct OutputSlots {
    struct Call {
        int slot;
        Widget* widget;
        const char* name;
    };
    std::vector<Call> calls;
    void connect(int slot, Widget* widget, const char* name) { calls.push_back({slot, widget, name}); }
    int probed = 0;
    void takeProbe(const Probe& p) { probed += p.offset; }
};

} // namespace

TEST(Delegate, ArgWrapperCallsWithTheBoundValuesWhateverTheArgument) {
    OutputSlots slots;
    Widget widget{3};
    const char* output = "output";
    Delegate<void(Button*)> d;
    // The last three arguments are stored with the delegate and replace the Button pointer at call
    // time, so even nullptr works as the argument below.
    d.bind(&slots, &OutputSlots::connect, 1, &widget, output);
    Button first{{1}}, second{{2}};
    d(&first);
    d(&second);
    d(nullptr);
    ASSERT_EQ(slots.calls.size(), 3u);
    for (const auto& c : slots.calls) {
        EXPECT_EQ(c.slot, 1);
        EXPECT_EQ(c.widget, &widget);
        EXPECT_EQ(c.name, output) << "the pointer is bound, not a copy of the text";
    }
}

TEST_F(DelegateLifetime, ArgWrapperOwnsItsBoundValues) {
    OutputSlots slots;
    Delegate<void(Button*)> a;
    // takeProbe adds the offset 4 on each call; the two handles share one bound probe, so two
    // calls give 8 with live still at 1.
    a.bind(&slots, &OutputSlots::takeProbe, Probe(4));
    EXPECT_EQ(Probe::live, 1);
    Delegate<void(Button*)> b = a;
    b(nullptr);
    a(nullptr);
    EXPECT_EQ(slots.probed, 8);
    a.clear();
    EXPECT_EQ(Probe::live, 1);
    b.clear();
    EXPECT_EQ(Probe::live, 0);
}

TEST(Delegate, CapturingLambdaSeesItsCapturedPointerOnEveryCall) {
    struct Panel {
        bool visible = false;
        int toggles = 0;
    } panel;
    Delegate<void(Button*)> d;
    d = [target = &panel](Button*) {
        target->visible = !target->visible;
        ++target->toggles;
    };
    // The copy holds the same panel pointer, so the three calls together flip visible to true,
    // false and true.
    Delegate<void(Button*)> copy = d;
    d(nullptr);
    copy(nullptr);
    d(nullptr);
    EXPECT_EQ(panel.toggles, 3);
    EXPECT_TRUE(panel.visible);
}
