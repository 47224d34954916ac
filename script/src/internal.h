#pragma once

// Helpers shared by the script library's sources.

#include "value_local.h"
#include <script/context.h>
#include <script/nametable.h>
#include <script/value.h>

#include <cstdint>
#include <string>

namespace script::detail {

struct VectorIds {
    uint32_t id[4];
};
// The ids of x, y, z and w.
inline const VectorIds& vectorIds() {
    static const VectorIds ids{
        {NameTable::intern("x"), NameTable::intern("y"), NameTable::intern("z"), NameTable::intern("w")}};
    return ids;
}

// Both values are plain (no flags: neither bound nor fixed) of that type: the operators'
// fast paths test the two flag words side by side in one comparison.
inline bool bothPlain(const Value& l, const Value& r, Value::Type type) {
    return (l.getFlags() | (r.getFlags() << 16)) == (type | (type << 16));
}

// The test hook's budget is shared by every context; the run budget starts afresh with
// each outermost context.
struct Budget {
    bool enabled = false;
    bool reported = false;
    uint64_t steps = 0;
    uint64_t perRun = Context::defaultRunBudget;
    uint64_t runSteps = 0;
    bool runReported = false;
    int depth = 0;        // contexts alive on this thread
    int compileAfter = 2; // runs of a body before it is compiled, 0 for never
    // Neither the test hook's budget nor an unlimited run: only runSteps counts (kept by
    // Context's budget setters).
    bool plain = true;
};

extern constinit thread_local Budget threadBudget;

// Counts a run of a body not yet compiled: true when it is to be compiled now.
inline bool compileNow(int32_t& runs) {
    const int after = threadBudget.compileAfter;
    return after > 0 && ++runs >= after;
}

// Context::spendStep with its common case (no test hook, run steps left) inline.
inline bool spendStep(Context& context) {
    Budget& b = threadBudget;
    if (b.plain && b.runSteps > 0 && !context.refused()) {
        --b.runSteps;
        return true;
    }
    return context.spendStep();
}

// Two steps at once where both are surely there, as two spendStep calls would take them;
// false, with nothing spent, otherwise.
inline bool spendTwoSteps(Context& context) {
    Budget& b = threadBudget;
    if (b.plain && b.runSteps > 1 && !context.refused()) {
        b.runSteps -= 2;
        return true;
    }
    return false;
}

// Counts on this thread the times a record's name mask gained a bit.
extern thread_local constinit uint64_t nameEpoch;

// The element or member of storage s that an assignment to s[index] writes into, made
// when missing; nullValue when there is none.
Value& storageAt(Value& s, const Value& index);

// The storage of an assignment to the path ids whose first name's storage is first, as
// Expression::resolve finds it.
Value& resolvePathBelow(Value& first, const uint32_t* ids);

// Takes the record off the list of possible cycle roots.
void forgetCycleRoot(Value::Record* record);

// Float to integer conversions that saturate; NaN gives 0.
int32_t toInt32(double d);
// Truncation through a signed 64-bit integer, low 32 bits kept.
uint32_t toUInt32(double d);

// printf's %g in the "C" locale.
void appendNumber(std::string& out, double d);
// A decimal number (the C locale's form) converted to float; length characters are read.
float parseFloat(const char* text, size_t length);
double parseDouble(const char* text, size_t length);

} // namespace script::detail
