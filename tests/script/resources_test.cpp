// What a run may take: steps, nested contexts, memory of objects, records that hold each
// other, and joined strings.

#include "driver.h"
#include "support/capture.h"

#include <base/hashmap.h>
#include <script/function.h>
#include <script/nametable.h>
#include <script/script.h>
#include <value_local.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using namespace script;
using scripttest::Console;
using scripttest::runScript;

namespace {

// Sixteen calls per level: far too many to finish.
std::string wideTree(int levels) {
    std::string calls;
    for (int i = 0; i < 16; ++i) calls += std::string(i ? "+" : "") + "f(n-1)";
    return "f = function(n){ return n < 1 ? 1 : " + calls + " }\nr = f(" + std::to_string(levels) +
           ")\ndone = 1";
}

// Bytes an object's member lookup holds besides the members themselves.
size_t tableBytes(const Value& v) {
    const Value::Record* r = v.getRecord();
    return sizeof(Value::Record) + r->slots.capacity() * sizeof(r->slots[0]) +
           r->far.capacity() * sizeof(r->far[0]);
}

} // namespace

TEST(RunLimits, WideCallTreeStopsOnTheRunBudget) {
    EXPECT_EQ(Context::runBudget(), Context::defaultRunBudget);
    EXPECT_EQ(Context::defaultRunBudget, 100000000u);
    // A smaller budget keeps the sanitizer builds quick; the stop is the same.
    Context::setRunBudget(200000);
    const auto start = std::chrono::steady_clock::now();
    Value root;
    const std::string text = wideTree(12);
    EXPECT_EQ(runScript(text.c_str(), root), "Error: Evaluation budget spent\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_TRUE(root.get("done").isNull()) << "the run halts";

    // Each run starts with a full budget; a small tree finishes.
    Value small;
    EXPECT_EQ(runScript(wideTree(2).c_str(), small), "");
    EXPECT_EQ(small.get("r").toString(), "256");

    // Console lines have the same budget.
    Console console;
    console.eval("f = function(n){ return n < 1 ? 1 : f(n-1)+f(n-1)+f(n-1)+f(n-1) }");
    std::string printed;
    EXPECT_EQ(console.evalCaptured("f(12)", printed), "null");
    EXPECT_EQ(printed, "Error: Evaluation budget spent\n");
    EXPECT_EQ(console.evalCaptured("f(3)", printed), "64");

    Context::setRunBudget(0);
    EXPECT_EQ(console.evalCaptured("f(6)", printed), "4096");
    Context::setRunBudget(Context::defaultRunBudget);
}

TEST(RunLimits, NativeReentryStopsAtTheDepthLimit) {
    // A native function that runs a script calling it again.
    struct Host {
        Script script;
        Value root;
        int calls = 0;
        void run(const char*) {
            ++calls;
            Value scope = root;
            script.run(scope);
        }
    } host;
    Function* native = new CFunction(makeDelegate(&host, &Host::run));
    host.root["again"] = native;
    ASSERT_TRUE(host.script.compile("again(1)\nafter = 1"));

    test::captureOutput();
    host.script.run(host.root);
    const std::string printed = test::capturedOutput();
    EXPECT_EQ(printed,
              "Error: Scripts nested too deeply (at most " + std::to_string(Context::maxDepth) + ")\n");
    EXPECT_EQ(host.calls, Context::maxDepth);
    EXPECT_EQ(host.root.get("after").toString(), "1") << "the outer runs go on";

    // Afterwards a run starts at the top again.
    host.calls = 0;
    Value fresh;
    EXPECT_EQ(runScript("x = 1", fresh), "");
    EXPECT_EQ(fresh.get("x").toString(), "1");
    host.root.remove("again");
}

TEST(ObjectMemory, SlotTablesFollowTheMemberCount) {
    // Objects of one member with an early name, and with names made after 60,000 others
    // (fewer where every hash map change re-checks the whole name table).
    const uint32_t early = NameTable::intern("early_member");
    const int names = base::hashMapChecks ? 3000 : 60000;
    const int count = base::hashMapChecks ? 1000 : 20000;
    for (int i = 0; i < names; ++i) NameTable::intern(("filler_" + std::to_string(i)).c_str());
    std::vector<Value> low(count), high(count);
    size_t lowBytes = 0, highBytes = 0;
    for (int i = 0; i < count; ++i) {
        low[i][early] = i;
        const uint32_t late = NameTable::intern(("late_" + std::to_string(i)).c_str());
        high[i][late] = i;
        lowBytes += tableBytes(low[i]);
        highBytes += tableBytes(high[i]);
        ASSERT_EQ(high[i].get(late).toInt(), i);
    }
    EXPECT_LE(highBytes, 2 * lowBytes) << "high " << highBytes << " low " << lowBytes;

    // Far members are found, replaced, removed and moved into the table as the object grows.
    Value o;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 300; ++i)
        ids.push_back(NameTable::intern(("late_" + std::to_string(i * 61)).c_str()));
    for (int i = 0; i < 300; ++i) o[ids[i]] = i;
    EXPECT_EQ(o.size(), 300u);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(o.get(ids[i]).toInt(), i) << i;
    EXPECT_TRUE(o.remove(ids[5]));
    EXPECT_FALSE(o.has(ids[5]));
    EXPECT_EQ(o.get(ids[299]).toInt(), 299) << "the last member fills the hole";
    EXPECT_EQ(o.size(), 299u);
    o[ids[5]] = 55;
    EXPECT_EQ(o.get(ids[5]).toInt(), 55);
    EXPECT_EQ(o.get(early).getType(), Value::Null);

    // Scripts see far members like any other.
    Value root;
    EXPECT_EQ(runScript("late_999 = 4; o = { late_998 = late_999 + 1 }", root), "");
    EXPECT_EQ(root.find("o.late_998").toString(), "5");
}

TEST(Cycles, RecordsHoldingEachOtherAreFreed) {
    const size_t before = Value::liveRecords();
    {
        // A root kept between runs: each run drops the previous cycle.
        Value root;
        Script s;
        ASSERT_TRUE(s.compile("a = {}; a.b = a; c = [1]; c[1] = c"));
        for (int i = 0; i < 50; ++i) s.run(root);
        EXPECT_LE(Value::liveRecords(), before + 3);
        // A kept cycle keeps its meaning.
        EXPECT_EQ(runScript("same = a.b.b == a", root), "");
        EXPECT_EQ(root.get("same").toString(), "true");
        EXPECT_EQ(root.get("a").getRecord(), root.find("a.b").getRecord());
    }
    Value::collectCycles();
    EXPECT_EQ(Value::liveRecords(), before);

    // A cycle through an object the program holds stays whole.
    Value held;
    {
        Value root;
        EXPECT_EQ(runScript("p = {}; q = { p = p }; p.q = q", root), "");
        held = root.get("p");
    }
    Value::collectCycles();
    EXPECT_TRUE(held.find("q.p") == held);
    held = Value();
    Value::collectCycles();
    EXPECT_EQ(Value::liveRecords(), before);
}

TEST(Cycles, SharesPassedToTheSameCallAgainKeepTheirCounts) {
    const size_t before = Value::liveRecords();
    {
        // Each call's scope at a level is refilled with the same array and object.
        Value root;
        Script s;
        ASSERT_TRUE(s.compile("inc = function(l, o, i) { l[i] = l[i] + 1; o.n = o.n + 1; return 0 }\n"
                              "walk = function(l, o, i, n) { return n < 2 ? inc(l, o, i) : "
                              "walk(l, o, i, n / 2) + walk(l, o, i + n / 2, n / 2) }\n"
                              "l = [0] * 8; o = { n = 0 }; o.self = o; l[8] = l\n"
                              "r = walk(l, o, 0, 8); r = walk(l, o, 0, 8)"));
        for (int i = 0; i < 3; ++i) s.run(root);
        EXPECT_EQ(root.find("o.n").toString(), "16");
        EXPECT_EQ(root.get("l").get(7u).toString(), "2");
        EXPECT_EQ(root.get("l").getRecord()->refs, 2) << "the root's share and its own element";
        EXPECT_EQ(root.get("o").getRecord()->refs, 2) << "the root's share and its own member";
        // Once the root lets go, the cycles passed around are freed.
        root = Value();
    }
    Value::collectCycles();
    EXPECT_EQ(Value::liveRecords(), before);
}

TEST(Strings, JoinsKeepTheirLength) {
    Console console;
    console.eval("s = ''");
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        console.eval("s = s + 'ab' + 7");
        expected += "ab7";
    }
    const Value& s = console.root.get("s");
    EXPECT_EQ(s.size(), expected.size());
    EXPECT_EQ(std::string(s.getString()), expected);
    // Copies, bound texts and numbers joined to strings.
    Value copy = s;
    EXPECT_EQ(copy.size(), 3000u);
    char* text = nullptr;
    Value bound;
    bound.bind(&text);
    bound = copy;
    EXPECT_EQ(bound.size(), 3000u);
    bound.unbind();
    EXPECT_EQ(bound.size(), 3000u);
    free(text);
    EXPECT_EQ(console.eval("1.5 + 'x' + (1, 2)"), "1.5x(1, 2)");
    EXPECT_EQ(console.eval("'' + ''"), "");
}
