/*
 * Runs game states and their components through StateManager and compares the recorded order of
 * calls. A requested state takes effect in the next update(): the old state's components are left,
 * persistent ones are carried over, the new state's components are entered, and then the update
 * pass runs. Components are reference counted, with one reference for each time a state lists
 * them, and are deleted when the last one goes; a state also sits in its own lists. Probes write
 * to a log held by reference, so tests declare the log before the states that own them.
 */
#include <base/gamestate.h>
#include <base/statemanager.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using base::GameState;
using base::GameStateComponent;
using base::StateManager;

namespace {

using Log = std::vector<std::string>;

// Writes every call it gets into the log.
struct Probe : GameStateComponent {
    std::string name;
    Log& log;
    std::function<void(Probe&)> onUpdate;
    // The three numbers give the place in the update order, the place in the draw order and
    // whether the component moves on to the next state.
    Probe(const char* n, Log& l, int update, int draw = 0, int persistent = 0)
        : GameStateComponent(update, draw, persistent), name(n), log(l) {}
    ~Probe() override { log.push_back("~" + name); }
    void entered() override { log.push_back(name + ".entered " + std::to_string(getReferenceCount())); }
    void left() override { log.push_back(name + ".left"); }
    void update() override {
        log.push_back(name + ".update");
        if (onUpdate) onUpdate(*this);
    }
    void draw() override { log.push_back(name + ".draw"); }
    void resized(const Point& s) override {
        log.push_back(name + ".resized " + std::to_string(s.x) + "x" + std::to_string(s.y));
    }
    void focusChanged(bool f) override { log.push_back(name + ".focus " + std::to_string(f)); }
};

struct ProbeState : GameState {
    std::string name;
    Log& log;
    // With keep false the manager deletes the state after leaving it, so such a state has to come
    // from new; the ones on the stack pass true or are plain GameState objects.
    ProbeState(const char* n, Log& l, bool keep) : GameState(keep), name(n), log(l) {}
    ~ProbeState() override { log.push_back("~" + name); }
};

struct Special : Probe {
    using Probe::Probe;
};

} // namespace

TEST(GameState, ListsAreOrderedAndStableWithinAnOrder) {
    struct Case {
        const char* name;
        int update, draw;
    };
    const Case cases[] = {{"A", 5, 3}, {"B", 5, 1}, {"C", 5, 3}, {"D", 4, 0}, {"E", 6, -2}, {"F", -1, 9}};
    Log log;
    StateManager manager;
    GameState state;
    for (const Case& c : cases) state.addComponent(new Probe(c.name, log, c.update, c.draw));
    manager.setNext(&state);
    manager.update();
    manager.draw();
    // Lower numbers come first, and equal ones keep the order in which they were added: A, B and C
    // share update order 5, and A goes before C at draw order 3. All components are entered before
    // the first update.
    const Log expected = {"F.entered 1", "D.entered 1", "A.entered 1", "B.entered 1", "C.entered 1",
                          "E.entered 1", "F.update",    "D.update",    "A.update",    "B.update",
                          "C.update",    "E.update",    "E.draw",      "D.draw",      "B.draw",
                          "A.draw",      "C.draw",      "F.draw"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(state.getReferenceCount(), 1);
    EXPECT_EQ(state.getUpdateList().size(), 7u);
}

TEST(GameState, SwitchCarriesPersistentComponentsAndDeletesTheOldState) {
    Log log;
    StateManager manager;
    auto* a = new ProbeState("A", log, false);
    auto* p = new Probe("P", log, 10, 0, 1);
    a->addComponent(p);
    a->addComponent(new Probe("N", log, 5));
    ProbeState b("B", log, true);
    b.addComponent(new Probe("M", log, 20));

    manager.setNext(a);
    manager.update();
    EXPECT_EQ(log, (Log{"N.entered 1", "P.entered 1", "N.update", "P.update"}));
    log.clear();

    a->setNextState(&b);
    EXPECT_EQ(b.getManager(), &manager);
    manager.update();
    // P gets its second reference from b before A is deleted, so it survives and drops back to 1,
    // while N goes with A.
    EXPECT_EQ(log,
              (Log{"N.left", "P.left", "P.entered 2", "M.entered 1", "~A", "~N", "P.update", "M.update"}));
    EXPECT_EQ(manager.getCurrent(), &b);
    EXPECT_EQ(manager.getPrevious(), nullptr);
    EXPECT_EQ(p->getReferenceCount(), 1);
    EXPECT_EQ(p->getState(), &b);
    log.clear();
    manager.setNext(nullptr);
    manager.update();
    EXPECT_EQ(log, (Log{"P.left", "M.left"}));
    log.clear();
}

TEST(GameState, QuitLeavesAndDeletesADiscardableStateOnce) {
    Log log;
    StateManager manager;
    auto* a = new ProbeState("A", log, false);
    a->addComponent(new Probe("X", log, 1));
    manager.setNext(a);
    manager.update();
    log.clear();

    a->setNextState(nullptr);
    manager.update();
    EXPECT_EQ(log, (Log{"X.left", "~A", "~X"}));
    EXPECT_EQ(manager.getCurrent(), nullptr);
    EXPECT_EQ(manager.getNext(), nullptr);
    EXPECT_EQ(manager.getPrevious(), nullptr);
    log.clear();
    manager.update();
    EXPECT_TRUE(log.empty());
}

TEST(GameState, PreviousStateIsForgottenOnlyWhenReplacedAgain) {
    Log log;
    StateManager manager;
    GameState a, b, c;
    manager.setNext(&a);
    manager.update();
    manager.setNext(&b);
    manager.update();
    EXPECT_EQ(b.getPreviousState(), &a);
    // a moves from previous to current here, so it must keep its manager; b becomes the previous
    // state and loses its manager only when c replaces a.
    manager.setNext(&a); // back to the previous state
    manager.update();
    EXPECT_EQ(a.getManager(), &manager);
    EXPECT_EQ(manager.getPrevious(), &b);
    manager.setNext(&c);
    manager.update();
    EXPECT_EQ(b.getManager(), nullptr);
    EXPECT_EQ(manager.getPrevious(), &a);
    EXPECT_EQ(a.getManager(), &manager);
}

TEST(GameState, StatesMayOutliveTheirManager) {
    GameState kept, next;
    auto* manager = new StateManager();
    manager->setNext(&kept);
    manager->update();
    manager->setNext(&next);
    manager->update();
    manager->setNext(nullptr);
    manager->update(); // the state just left is still known as the previous one
    // The manager has to clear its pointer in the state it still remembers; otherwise next would
    // point at freed memory.
    delete manager;
    EXPECT_EQ(kept.getManager(), nullptr);
    EXPECT_EQ(next.getManager(), nullptr);
}

TEST(GameState, PersistentComponentIsListedOnceAfterRoundTrips) {
    Log log;
    StateManager manager;
    GameState a, b;
    auto* p = new Probe("P", log, 1, 0, 1);
    a.addComponent(p);
    manager.setNext(&a);
    manager.update();
    for (GameState* next : {&b, &a, &b, &a}) {
        manager.setNext(next);
        manager.update();
    }
    log.clear();
    manager.update();
    EXPECT_EQ(log, (Log{"P.update"}));
    // One reference from a and one from b, as both states live on; the four switches add no
    // further entries to the lists.
    EXPECT_EQ(p->getReferenceCount(), 2);
    EXPECT_EQ(a.getUpdateList().size(), 2u);
    EXPECT_EQ(a.getDrawList().size(), 2u);
    EXPECT_EQ(b.getUpdateList().size(), 2u);
    EXPECT_EQ(p->getState(), &a);
}

TEST(GameState, FlagWordIsClearedBeforeEveryUpdatePass) {
    Log log;
    StateManager manager;
    GameState state;
    auto* setter = new Probe("S", log, 1);
    int steps = 0;
    setter->onUpdate = [&](Probe& self) {
        if (steps++ == 0) self.setStateFlags(4 | 1);
    };
    auto* reader = new Probe("R", log, 2);
    std::vector<int> seen;
    reader->onUpdate = [&](Probe& self) { seen.push_back(self.testStateFlags(4)); };
    state.addComponent(reader);
    // Added after the reader but run before it, since its update order is 1 against 2. The first
    // pass sees the flags 4 and 1, which stay readable as 5 until the next pass clears them.
    state.addComponent(setter);
    manager.setNext(&state);
    manager.update();
    EXPECT_EQ(state.getFlags(), 5);
    manager.update();
    EXPECT_EQ(state.getFlags(), 0);
    EXPECT_EQ(seen, (std::vector<int>{1, 0}));
}

TEST(GameState, GetComponentFindsTheFirstOfATypeInUpdateOrder) {
    Log log;
    GameState state;
    EXPECT_EQ(state.getComponent<Special>(), nullptr);
    auto* plain = new Probe("plain", log, 1);
    auto* late = new Special("late", log, 9);
    auto* early = new Special("early", log, 3);
    state.addComponent(plain);
    state.addComponent(late);
    state.addComponent(early);
    // Order 3 beats order 9 although late was added first; a Special is also a Probe, but plain at
    // order 1 comes before both.
    EXPECT_EQ(state.getComponent<Special>(), early);
    EXPECT_EQ(state.getComponent<Probe>(), plain);
    EXPECT_EQ(state.getComponent<GameState>(), &state);
}

TEST(GameState, RemoveComponentCountsReferences) {
    Log log;
    GameState state;
    auto* twice = new Probe("T", log, 1);
    state.addComponent(twice);
    state.addComponent(twice);
    EXPECT_EQ(twice->getReferenceCount(), 2);
    // The same component added twice takes two entries, and the state is the third.
    EXPECT_EQ(state.getUpdateList().size(), 3u);
    state.removeComponent(twice);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(state.hasComponent(twice));
    state.removeComponent(twice);
    EXPECT_EQ(log, (Log{"~T"}));
    EXPECT_FALSE(state.hasComponent(twice));
    state.removeComponent(&state); // never deletes the state itself
    EXPECT_TRUE(state.getUpdateList().empty());
    EXPECT_TRUE(state.getDrawList().empty());
}

TEST(GameState, ComponentsMayChangeTheListsWhileTheyRun) {
    Log log;
    StateManager manager;
    GameState state;
    auto* killer = new Probe("K", log, 1);
    auto* victim = new Probe("V", log, 2);
    auto* witness = new Probe("W", log, 3);
    killer->onUpdate = [&](Probe& self) {
        if (self.getState()->hasComponent(victim)) self.getState()->removeComponent(victim);
    };
    state.addComponent(killer);
    state.addComponent(victim);
    state.addComponent(witness);
    manager.setNext(&state);
    manager.update();
    // V is deleted in the middle of the pass, between K and W; the walk must neither touch it nor
    // skip W.
    EXPECT_EQ(log, (Log{"K.entered 1", "V.entered 1", "W.entered 1", "K.update", "~V", "W.update"}));
}

TEST(GameState, ResizeAndFocusReachTheCurrentStateInUpdateOrder) {
    Log log;
    StateManager manager;
    manager.resized(Point(1, 1)); // no current state: nothing to tell
    GameState state;
    // The draw orders and the order of adding both put B first, so only the update order can give
    // A before B.
    state.addComponent(new Probe("B", log, 2, -5));
    state.addComponent(new Probe("A", log, 1, 5));
    manager.setNext(&state);
    manager.update();
    log.clear();
    manager.resized(Point(800, 600));
    manager.focusChanged(false);
    EXPECT_EQ(log, (Log{"A.resized 800x600", "B.resized 800x600", "A.focus 0", "B.focus 0"}));
}
