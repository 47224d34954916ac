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
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Program {
    const char* name;
    const char* setup; // run once before timing
    const char* body;  // run per iteration
    const char* luaSetup;
    const char* luaBody;
};

// 1,000 statements each, the same text in both languages but for the join operator.
std::string repeated(const char* first, const char* each, int count) {
    std::string s = first;
    for (int i = 0; i < count; ++i) {
        char line[64];
        snprintf(line, sizeof line, each, i % 10, i % 10);
        s += line;
    }
    return s;
}
const std::string joinBody = repeated("r = ''\n", "r = r + p\n", 1000);
const std::string luaJoinBody = repeated("r = ''\n", "r = r .. p\n", 1000);
const std::string membersBody = repeated("", "o.m%d = o.m%d + 1\n", 1000);

const Program programs[] = {
    {"Arithmetic", "x = 1; y = 2", "x = x * 0.5 + y - 1", "x = 1; y = 2", "x = x * 0.5 + y - 1"},
    {"Call", "a = 1; b = 2; add = function(p, q) { return p + q }", "r = add(a, b)",
     "a = 1; b = 2; function add(p, q) return p + q end", "r = add(a, b)"},
    {"Factorial", "fact = function(n) { return n <= 1 ? 1 : n * fact(n - 1) }", "r = fact(10)",
     "function fact(n) if n <= 1 then return 1 else return n * fact(n - 1) end end", "r = fact(10)"},
    {"ArrayAndMembers", "l = [1, 2, 3]; o = {k = 4}", "l[2] = l[1] + o.k; o.k = l[0]",
     "l = {1, 2, 3}; o = {k = 4}", "l[3] = l[2] + o.k; o.k = l[1]"},
    {"Join", "p = 'abcdefgh'", "r = p + p + p + p + p + p + p + p + p + p + p + p + p + p + p + p",
     "p = 'abcdefgh'", "r = p .. p .. p .. p .. p .. p .. p .. p .. p .. p .. p .. p .. p .. p .. p .. p"},
    // Each run drops the previous run's self-referencing record.
    {"Cycle", "r = 1", "a = {}; a.b = a", "r = 1", "a = {}; a.b = a"},
    {"Fib", "fib = function(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }", "r = fib(14)",
     "function fib(n) if n < 2 then return n else return fib(n - 1) + fib(n - 2) end end", "r = fib(14)"},
    // 2,047 calls, 1,024 leaves.
    {"CallTree", "tree = function(n) { return n < 1 ? 1 : tree(n - 1) + tree(n - 1) }", "r = tree(10)",
     "function tree(n) if n < 1 then return 1 else return tree(n - 1) + tree(n - 1) end end", "r = tree(10)"},
    {"Join1000", "p = 'abc'", joinBody.c_str(), "p = 'abc'", luaJoinBody.c_str()},
    {"Members1000", "o = {m0 = 0; m1 = 0; m2 = 0; m3 = 0; m4 = 0; m5 = 0; m6 = 0; m7 = 0; m8 = 0; m9 = 0}",
     membersBody.c_str(),
     "o = {m0 = 0, m1 = 0, m2 = 0, m3 = 0, m4 = 0, m5 = 0, m6 = 0, m7 = 0, m8 = 0, m9 = 0}",
     membersBody.c_str()},
};

void BM_Script(benchmark::State& state, const Program& p) {
    script::Value root;
    script::Script setup;
    setup.compile(p.setup);
    setup.run(root);
    script::Script body;
    body.compile(p.body);
    for (auto _ : state) body.run(root);
    benchmark::DoNotOptimize(root.get("r").toFloat());
}

void BM_Lua(benchmark::State& state, const Program& p) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_dostring(L, p.luaSetup) != LUA_OK || luaL_loadstring(L, p.luaBody) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    for (auto _ : state) {
        lua_pushvalue(L, -1);
        lua_call(L, 0, 0);
    }
    lua_close(L);
}

} // namespace

int main(int argc, char** argv) {
    for (const Program& p : programs) {
        benchmark::RegisterBenchmark((std::string("BM_Script/") + p.name).c_str(), BM_Script, p);
        benchmark::RegisterBenchmark((std::string("BM_Lua/") + p.name).c_str(), BM_Lua, p);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    benchmark::Shutdown();

    printf("\n");
    const double goal = 2.5; // script time over Lua's
    for (const Program& p : programs) {
        const bench::Result* ours = results.find(std::string("BM_Script/") + p.name);
        const bench::Result* lua = results.find(std::string("BM_Lua/") + p.name);
        if (!ours || !lua) continue;
        const double s = ours->last().realTime, l = lua->last().realTime;
        // With repetitions, the range of the ratio over the runs taken pairwise.
        double low = s / l, high = s / l;
        const size_t n = std::min(ours->runs.size(), lua->runs.size());
        for (size_t i = 0; i < n; ++i) {
            const double r = ours->runs[i].realTime / lua->runs[i].realTime;
            if (i == 0 || r < low) low = r;
            if (i == 0 || r > high) high = r;
        }
        printf("%-16s script %9.1f ns, Lua %9.1f ns, script/Lua %.2f-%.2f (goal at most %.1f: %s)\n", p.name,
               s, l, low, high, goal, high <= goal ? "met" : "not met");
    }
    return 0;
}
