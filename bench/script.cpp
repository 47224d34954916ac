// Speed of the script language beside Lua 5.4 on the same small programs. Each program is
// compiled once; every iteration runs it once (the language has no loop statement). After
// the runs the times per run and their ratios are printed.

#include <script/script.h>

#include <benchmark/benchmark.h>

#include "results.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs one table of small programs through both interpreters and judges the time ratios. Each row
// gives the same work in both languages, and the row's index links its two benchmark functions to
// the slots where they leave the final value of r. The main function registers a pair of
// benchmarks per row, runs them with a collecting reporter, then looks the timings up again by
// name. Only then are the ratios compared with the row's goal and the two final values with each
// other, so registration, running and printing must stay in that order.
struct Program {
    // Completes the benchmark names "BM_Script/" and "BM_Lua/", by which the results are found
    // again, so it must be unique in the table.
    const char* name;
    const char* setup; // run once before timing
    const char* body;  // run per iteration
    const char* luaSetup;
    const char* luaBody;
    double goal; // script time over Lua's, at most
};

// Goals by the program's shape.
constexpr double calls = 2.5, shortProgram = 2.0, loop = 1.5, other = 2.5;

// 1,000 statements each, the same text in both languages but for the join operator.
std::string repeated(const char* first, const char* each, int count) {
    std::string s = first;
    for (int i = 0; i < count; ++i) {
        char line[64];
        // The digit is passed twice for lines that name a member on both sides: i = 13 gives "o.m3
        // = o.m3 + 1". A line without conversions ignores both arguments. A formatted line must
        // fit in 63 characters or it is cut short.
        snprintf(line, sizeof line, each, i % 10, i % 10);
        s += line;
    }
    return s;
}
// These strings must be defined above the table, which stores their c_str() pointers: objects in
// one source file are initialised in order of definition. They are const, so the pointers stay
// valid. Each run starts by emptying r, so it does the same 1,000 joins instead of growing the
// last run's string.
const std::string joinBody = repeated("r = ''\n", "r = r + p\n", 1000);
const std::string luaJoinBody = repeated("r = ''\n", "r = r .. p\n", 1000);
// Valid as it stands in both languages, so both bodies use it. One run adds 1 to each of the ten
// members 100 times.
const std::string membersBody = repeated("", "o.m%d = o.m%d + 1\n", 1000);

// Used by three rows to show the cost at different depths: fib(8) makes 67 calls, fib(11) 287 and
// fib(14) 1,219.
const char* const fib = "fib = function(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }";
const char* const luaFib =
    "function fib(n) if n < 2 then return n else return fib(n - 1) + fib(n - 2) end end";
// Lua's for includes its upper limit, so this fills the 1,024 indices 0 to 1023, the same ones the
// script's array has. Halving with / gives floats in Lua 5.4, but a float key with an integral
// value finds the integer key, so l[512.0] is l[512].
const std::string luaMembersSetup =
    "l = {} for i = 0, 1023 do l[i] = 0 end function inc(l, i) l[i] = l[i] + 1 return 0 end "
    "function bump(l, i, n) if n < 2 then return inc(l, i) else return bump(l, i, n / 2) + "
    "bump(l, i + n / 2, n / 2) end end";

// Lua's table constructors count from 1 and the script's arrays from 0, so the Lua text of an
// array row has each index one higher. Variables live on between iterations, and the arithmetic
// bodies are chosen so that values settle: in the first row x goes 1, 1.5, 1.75 and on towards 2.
const Program programs[] = {
    {"Arithmetic", "x = 1; y = 2", "x = x * 0.5 + y - 1", "x = 1; y = 2", "x = x * 0.5 + y - 1",
     shortProgram},
    {"Call", "a = 1; b = 2; add = function(p, q) { return p + q }", "r = add(a, b)",
     "a = 1; b = 2; function add(p, q) return p + q end", "r = add(a, b)", shortProgram},
    {"Factorial", "fact = function(n) { return n <= 1 ? 1 : n * fact(n - 1) }", "r = fact(10)",
     "function fact(n) if n <= 1 then return 1 else return n * fact(n - 1) end end", "r = fact(10)", calls},
    {"ArrayAndMembers", "l = [1, 2, 3]; o = {k = 4}", "l[2] = l[1] + o.k; o.k = l[0]",
     "l = {1, 2, 3}; o = {k = 4}", "l[3] = l[2] + o.k; o.k = l[1]", shortProgram},
    {"Join", "p = 'abcdefgh'", "r = p + p + p + p + p + p + p + p + p + p + p + p + p + p + p + p",
     "p = 'abcdefgh'", "r = p .. p .. p .. p .. p .. p .. p .. p .. p .. p .. p .. p .. p .. p .. p .. p",
     other},
    // Each run drops the previous run's self-referencing record.
    {"Cycle", "r = 1", "a = {}; a.b = a", "r = 1", "a = {}; a.b = a", other},
    {"Fib8", fib, "r = fib(8)", luaFib, "r = fib(8)", calls},
    {"Fib11", fib, "r = fib(11)", luaFib, "r = fib(11)", calls},
    {"Fib", fib, "r = fib(14)", luaFib, "r = fib(14)", calls},
    // 2,047 calls, 1,024 leaves.
    {"CallTree", "tree = function(n) { return n < 1 ? 1 : tree(n - 1) + tree(n - 1) }", "r = tree(10)",
     "function tree(n) if n < 1 then return 1 else return tree(n - 1) + tree(n - 1) end end", "r = tree(10)",
     calls},
    {"Join1000", "p = 'abc'", joinBody.c_str(), "p = 'abc'", luaJoinBody.c_str(), other},
    {"Members1000", "o = {m0 = 0; m1 = 0; m2 = 0; m3 = 0; m4 = 0; m5 = 0; m6 = 0; m7 = 0; m8 = 0; m9 = 0}",
     membersBody.c_str(),
     "o = {m0 = 0, m1 = 0, m2 = 0, m3 = 0, m4 = 0, m5 = 0, m6 = 0, m7 = 0, m8 = 0, m9 = 0}",
     membersBody.c_str(), loop},
    // The same shapes again, written otherwise.
    {"Sum", "sum = function(n) { return n < 1 ? 0 : n + sum(n - 1) }", "r = sum(12)",
     "function sum(n) if n < 1 then return 0 else return n + sum(n - 1) end end", "r = sum(12)", calls},
    {"Pell", "pell = function(n) { return n < 2 ? n : 2 * pell(n - 1) + pell(n - 2) }", "r = pell(12)",
     "function pell(n) if n < 2 then return n else return 2 * pell(n - 1) + pell(n - 2) end end",
     "r = pell(12)", calls},
    // 3,280 calls.
    {"CallTree3", "t = function(n) { return n < 1 ? 1 : t(n - 1) + t(n - 1) + t(n - 1) }", "r = t(7)",
     "function t(n) if n < 1 then return 1 else return t(n - 1) + t(n - 1) + t(n - 1) end end", "r = t(7)",
     calls},
    {"Arithmetic2", "x = 3; y = 2; z = 1", "z = (x + y) * (x - y) / 2 + z * 0.5", "x = 3; y = 2; z = 1",
     "z = (x + y) * (x - y) / 2 + z * 0.5", shortProgram},
    {"Call2", "a = 3; b = 2; mul = function(p, q) { return p * q - 1 }", "r = mul(a, b)",
     "a = 3; b = 2; function mul(p, q) return p * q - 1 end", "r = mul(a, b)", shortProgram},
    {"Arrays2", "l = [1, 2, 3]; o = {v = 4}", "l[0] = l[2] * 2 + o.v; o.v = l[1] - 1",
     "l = {1, 2, 3}; o = {v = 4}", "l[1] = l[3] * 2 + o.v; o.v = l[2] - 1", shortProgram},
    // Loops written as call trees: the sum of 1 to 100,000 by tenths (111,111 calls), and
    // 1,024 array elements each counted up once.
    {"SumTree",
     "sum = function(lo, n) { return n < 2 ? lo : sum(lo, n / 10) + sum(lo + n / 10, n / 10) + "
     "sum(lo + 2 * n / 10, n / 10) + sum(lo + 3 * n / 10, n / 10) + sum(lo + 4 * n / 10, n / 10) + "
     "sum(lo + 5 * n / 10, n / 10) + sum(lo + 6 * n / 10, n / 10) + sum(lo + 7 * n / 10, n / 10) + "
     "sum(lo + 8 * n / 10, n / 10) + sum(lo + 9 * n / 10, n / 10) }",
     "r = sum(1, 100000)",
     "function sum(lo, n) if n < 2 then return lo else return sum(lo, n / 10) + sum(lo + n / 10, n / 10) + "
     "sum(lo + 2 * n / 10, n / 10) + sum(lo + 3 * n / 10, n / 10) + sum(lo + 4 * n / 10, n / 10) + "
     "sum(lo + 5 * n / 10, n / 10) + sum(lo + 6 * n / 10, n / 10) + sum(lo + 7 * n / 10, n / 10) + "
     "sum(lo + 8 * n / 10, n / 10) + sum(lo + 9 * n / 10, n / 10) end end",
     "r = sum(1, 100000)", loop},
    {"MembersTree",
     "l = [0] * 1024; inc = function(l, i) { l[i] = l[i] + 1; return 0 }; "
     "bump = function(l, i, n) { return n < 2 ? inc(l, i) : bump(l, i, n / 2) + bump(l, i + n / 2, n / 2) }",
     "r = bump(l, 0, 1024)", luaMembersSetup.c_str(), "r = bump(l, 0, 1024)", loop},
    // The same shapes once more: three arguments, a string argument, two calls in one program,
    // and a call tree counting up one member (2,047 calls, 1,024 leaves).
    {"Call3", "a = 1; b = 2; c = 3; madd = function(p, q, s) { return p + q * s }", "r = madd(a, b, c)",
     "a = 1; b = 2; c = 3; function madd(p, q, s) return p + q * s end", "r = madd(a, b, c)", shortProgram},
    {"CallString", "s = 'abc'; twice = function(t) { return t + t }", "r = twice(s)",
     "s = 'abc'; function twice(t) return t .. t end", "r = twice(s)", shortProgram},
    {"CallTwice", "a = 1; b = 2; add = function(p, q) { return p + q }", "r = add(a, b); t = add(r, a)",
     "a = 1; b = 2; function add(p, q) return p + q end", "r = add(a, b); t = add(r, a)", shortProgram},
    {"MembersCount",
     "o = {n = 0}; inc = function(o) { o.n = o.n + 1; return 0 }; "
     "walk = function(o, n) { return n < 2 ? inc(o) : walk(o, n / 2) + walk(o, n / 2) }",
     "r = walk(o, 1024)",
     "o = {n = 0} function inc(o) o.n = o.n + 1 return 0 end "
     "function walk(o, n) if n < 2 then return inc(o) else return walk(o, n / 2) + walk(o, n / 2) end end",
     "r = walk(o, 1024)", loop},
};

// The value of r after the runs when it is a number (else NaN), in each language, to see that
// both computed the same (our numbers are 32-bit floats: near enough).
constexpr size_t programCount = sizeof programs / sizeof programs[0];
// The library may call a benchmark function several times while it looks for an iteration count;
// each call overwrites its slot, so the last one's value remains.
std::vector<double> scriptResult(programCount), luaResult(programCount);

// Builds a new root and compiles both texts on each call, so nothing carries over from an earlier
// call. Setup and body share the root, which is how the body sees the setup's variables and
// functions.
void BM_Script(benchmark::State& state, size_t index) {
    const Program& p = programs[index];
    script::Value root;
    script::Script setup;
    setup.compile(p.setup);
    setup.run(root);
    script::Script body;
    body.compile(p.body);
    for (auto _ : state) body.run(root);
    // Read after the loop, outside the timing. A string result, as in the join rows, is stored as
    // NaN.
    const script::Value& r = root.get("r");
    scriptResult[index] = r.isNumber() ? r.toDouble() : std::nan("");
}

void BM_Lua(benchmark::State& state, size_t index) {
    const Program& p = programs[index];
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // The body is compiled only if the setup ran, so on failure the top of the stack is the
    // message of whichever step failed. On success it is the compiled body, not yet run.
    if (luaL_dostring(L, p.luaSetup) != LUA_OK || luaL_loadstring(L, p.luaBody) != LUA_OK) {
        // The message belongs to the Lua state, so it is handed over before the state is closed.
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    for (auto _ : state) {
        // lua_call removes the function it calls, so a copy is pushed and the original stays on
        // top for the next iteration. With no results asked for, the stack keeps its height
        // however many iterations run.
        lua_pushvalue(L, -1);
        lua_call(L, 0, 0);
    }
    lua_getglobal(L, "r");
    // lua_isnumber would also accept a string that looks like a number; comparing the type does
    // not.
    luaResult[index] = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : std::nan("");
    lua_close(L);
}

} // namespace

int main(int argc, char** argv) {
    for (const Program& p : programs) {
        // The index comes from the element's address, so the loop variable has to be a reference
        // into the table, not a copy.
        const size_t i = static_cast<size_t>(&p - programs);
        benchmark::RegisterBenchmark((std::string("BM_Script/") + p.name).c_str(), BM_Script, i);
        benchmark::RegisterBenchmark((std::string("BM_Lua/") + p.name).c_str(), BM_Lua, i);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    benchmark::Shutdown();

    printf("\n");
    for (const Program& p : programs) {
        const double goal = p.goal;
        const bench::Result* ours = results.find(std::string("BM_Script/") + p.name);
        const bench::Result* lua = results.find(std::string("BM_Lua/") + p.name);
        // A benchmark filter on the command line can leave out one or both of the pair; such a row
        // is not printed.
        if (!ours || !lua) continue;
        const double s = ours->last().realTime, l = lua->last().realTime;
        // With repetitions, the range of the ratio over the runs taken pairwise.
        double low = s / l, high = s / l;
        // Runs are paired by position, and those beyond the shorter list are ignored.
        const size_t n = std::min(ours->runs.size(), lua->runs.size());
        for (size_t i = 0; i < n; ++i) {
            const double r = ours->runs[i].realTime / lua->runs[i].realTime;
            // The first pair replaces the starting value, so the range comes from the pairs alone.
            // Script runs of 30 and 33 ns against Lua runs of 20 and 20 give 1.50-1.65. A goal of
            // 1.5 is then not met, since the upper end is what counts.
            if (i == 0 || r < low) low = r;
            if (i == 0 || r > high) high = r;
        }
        const size_t i = static_cast<size_t>(&p - programs);
        printf("%-16s script %9.1f ns, Lua %9.1f ns, script/Lua %.2f-%.2f (goal at most %.1f: %s)", p.name, s,
               l, low, high, goal, high <= goal ? "met" : "not met");
        // Two NaNs mean that neither result is a number, and nothing is compared.
        const bool numbers = !std::isnan(scriptResult[i]) || !std::isnan(luaResult[i]);
        // Written as a negated <= so that a NaN on one side only also counts as a difference. The
        // tolerance is relative to Lua's value: 0.377 for fib(14) = 377, and none at all when
        // Lua's result is 0.
        if (numbers && !(std::fabs(scriptResult[i] - luaResult[i]) <= 1e-3 * std::fabs(luaResult[i])))
            printf(", results differ: %g and %g", scriptResult[i], luaResult[i]);
        printf("\n");
    }
    // A missed goal or differing results show only in the printed text; the exit status is still
    // 0.
    return 0;
}
