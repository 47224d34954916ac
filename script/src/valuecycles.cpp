// Records that only hold each other: tracking for tests, and the search that frees them.

#include "internal.h"
#include "value_local.h"

#include <utility>
#include <vector>

namespace script {

using namespace detail;

void Value::trackRecords(bool on) {
    tracking().on = on;
    everTracked = everTracked || on;
}

namespace {

// Empties each record while all of them are still held here, then lets go, so records that
// hold each other are not freed under one another. With quiet given, records that the
// emptying lets go of are not listed in it. Inline, as in the collector it runs often.
[[gnu::always_inline]] inline void emptyAndRelease(const std::vector<Value::Record*>& records,
                                                   Candidates* quiet) {
    if (quiet) quiet->off = true;
    for (Value::Record* r : records) ++r->refs;
    for (Value::Record* r : records) {
        if (r->named) {
            r->ids.clear();
            r->names = 0;
            r->slots.clear();
            r->far.clear();
        } else if (r->compact) {
            static_cast<CompactRecord*>(static_cast<Value::ListRecord*>(r))->names = 0;
        }
        r->values.drain();
    }
    if (quiet) quiet->off = false;
    for (Value::Record* r : records) releaseRecord(r);
}

template <class F>
void forEachChild(Value::Record* r, F f) {
    for (const Value& v : r->values) {
        if (Value::Record* c = v.getRecord()) f(c);
    }
}

} // namespace

void Value::clearTrackedRecords() {
    emptyAndRelease(std::vector<Record*>(tracking().records.begin(), tracking().records.end()), nullptr);
}

// Trial deletion: within the records reachable from the candidates, counts that are not
// explained by references from those records come from outside. Whatever such records
// reach lives; the rest only hold each other.
void Value::collectCycles() {
    Candidates& c = candidates();
    if (c.list.empty() || c.off) return;
    static std::vector<Record*> roots, order, stack, garbage;
    roots.swap(c.list);
    c.list.clear();
    order.clear();
    // Gather the subgraph, each record with its count.
    for (Record* r : roots) {
        r->candidate = -1;
        if (r->gcMark) continue;
        r->gcMark = 1;
        stack.push_back(r);
        while (!stack.empty()) {
            Record* x = stack.back();
            stack.pop_back();
            x->gcCount = x->refs;
            order.push_back(x);
            forEachChild(x, [](Record* child) {
                if (child->gcMark) return;
                child->gcMark = 1;
                stack.push_back(child);
            });
        }
    }
    roots.clear();
    for (Record* x : order) forEachChild(x, [](Record* child) { --child->gcCount; });
    // Held from outside, and what those reach.
    for (Record* x : order) {
        if (x->gcCount <= 0 || x->gcMark == 2) continue;
        x->gcMark = 2;
        stack.push_back(x);
        while (!stack.empty()) {
            Record* y = stack.back();
            stack.pop_back();
            forEachChild(y, [](Record* child) {
                if (child->gcMark == 2) return;
                child->gcMark = 2;
                stack.push_back(child);
            });
        }
    }
    garbage.clear();
    for (Record* x : order) {
        if (x->gcMark != 2) garbage.push_back(x);
        x->gcMark = 0;
    }
    order.clear();
    if (garbage.empty()) return;
    std::vector<Record*> dead;
    dead.swap(garbage);
    emptyAndRelease(dead, &c);
}

void detail::forgetCycleRoot(Value::Record* record) {
    dropCandidate(record);
}

} // namespace script
