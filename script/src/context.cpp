#include <script/context.h>

#include "internal.h"
#include "report_local.h"
#include "value_local.h"
#include <script/nametable.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

namespace script {

constinit thread_local detail::Budget detail::threadBudget;

namespace {

using detail::Budget;

Value& mutableNull() {
    return const_cast<Value&>(Value::nullValue);
}

bool found(const Value& v) {
    return &v != &Value::nullValue;
}

// A member by id, never an element: arrays have no named members.
Value& memberOf(Value& v, uint32_t id) {
    if (v.isArray()) return mutableNull();
    return const_cast<Value&>(detail::getById(v, id));
}

Value& createIn(Value& v, uint32_t id) {
    if (v.isArray()) return mutableNull();
    return detail::atId(v, id);
}

Budget& budget() {
    return detail::threadBudget;
}

// A context opened inside another (a native function running a script) counts one level.
bool enter() {
    Budget& b = budget();
    if (b.depth++ == 0) {
        b.runSteps = b.perRun;
        b.runReported = false;
    }
    if (b.depth <= Context::maxDepth) return true;
    detail::report("Error: Scripts nested too deeply (at most %d)\n", Context::maxDepth);
    return false;
}

void leave() {
    if (--budget().depth == 0 && !detail::candidates().list.empty()) Value::collectCycles();
}

} // namespace

Context::Context() {
    new (&m_scopes[0]) Value();
    new (&m_scopes[returnSlot]) Value();
    m_made = 1;
    if (!enter()) {
        m_refused = true;
        m_control = ControlHalt;
    }
}

Context::Context(const Value& root) {
    new (&m_scopes[0]) Value(root);
    detail::makeFullScope(m_scopes[0]);
    new (&m_scopes[returnSlot]) Value();
    m_made = 1;
    if (!enter()) {
        m_refused = true;
        m_control = ControlHalt;
    }
}

Context::~Context() {
    m_scopes[returnSlot].~Value();
    // Call scopes wait for the next context's calls at their level.
    if (m_made > 1) Value::parkScopes(m_scopes, m_made);
    // While the caller still holds the root, letting go of this copy frees nothing: the
    // collection need not walk the whole tree for it.
    if (!m_scopes[0].dropHeldShare()) {
        Value::Record* root = m_scopes[0].getRecord();
        const bool held = root && root->refs > 1 && root->candidate < 0;
        m_scopes[0].~Value();
        if (held) detail::forgetCycleRoot(root);
    }
    leave();
}

// The kept context: made at a thread's first run from the program, ended with the thread.
struct KeptContext {
    alignas(Context) unsigned char room[sizeof(Context)];
    bool made = false;
    Context* get() { return std::launder(reinterpret_cast<Context*>(room)); }
    ~KeptContext() {
        if (made) get()->destroyKept();
    }
};

namespace {

thread_local KeptContext keptContext; // reached only to make it
constinit thread_local Context* kept = nullptr;

// A call scope that can wait in place as it stands, as a parked scope would: a plain object
// that no other value shares, of at most 16 members, none holding a record or a function (a
// member may keep its own text). Its members' stale values are never read: the next scope
// made at its level overwrites all of them or replaces the object.
bool canWait(const Value& scope) {
    return scope.holdsOnlyPlainMembers();
}

} // namespace

Context::Context(KeptTag) {
    new (&m_scopes[0]) Value();
    new (&m_scopes[returnSlot]) Value();
    m_made = 1;
}

[[gnu::noinline]] Context* Context::makeKept() {
    KeptContext& k = keptContext;
    new (k.room) Context(KeptTag{});
    k.made = true;
    kept = k.get();
    return kept;
}

Context* Context::openKept(const Value& root) {
    Budget& b = budget();
    if (b.depth != 0) return nullptr;
    Context* c = kept ? kept : makeKept();
    if (c->m_open) return nullptr;
    c->m_open = true;
    // Scope 0 was left null, without a callback, by the last run.
    new (&c->m_scopes[0]) Value(root);
    detail::makeFullScope(c->m_scopes[0]);
    c->m_innermost = 0;
    c->m_control = ControlNone;
    c->m_barriers = 0;
    c->m_current = 1;
    c->m_maskEpoch = ~uint64_t(0);
    // The scopes waiting count as live again, as parked ones taken back do.
    if (c->m_made > 1) detail::liveCount() += static_cast<size_t>(c->m_made - 1);
    // enter() at the outermost level.
    b.depth = 1;
    b.runSteps = b.perRun;
    b.runReported = false;
    return c;
}

// Scopes from the first that cannot wait in place (wait) are parked, the highest first.
[[gnu::noinline]] void Context::waitScopes(int wait) {
    if (wait == 1) {
        Value::parkScopes(m_scopes, m_made);
        m_made = 1;
        return;
    }
    for (int level = m_made - 1; level >= wait; --level) {
        m_scopes[level].parkScope(level);
        m_scopes[level].~Value();
    }
    m_made = wait;
    detail::liveCount() -= static_cast<size_t>(wait - 1);
}

void Context::closeKept() {
    m_scopes[returnSlot].~Value();
    new (&m_scopes[returnSlot]) Value();
    if (m_made > 1) {
        int wait = 1;
        while (wait < m_made && canWait(m_scopes[wait])) ++wait;
        if (wait < m_made)
            waitScopes(wait);
        else
            detail::liveCount() -= static_cast<size_t>(m_made - 1);
    }
    if (!m_scopes[0].dropHeldShare()) {
        Value::Record* root = m_scopes[0].getRecord();
        const bool held = root && root->refs > 1 && root->candidate < 0;
        m_scopes[0].~Value();
        new (&m_scopes[0]) Value();
        if (held) detail::forgetCycleRoot(root);
    }
    m_open = false;
    leave();
}

void Context::destroyKept() {
    // The waiting scopes are let go as live records.
    detail::liveCount() += static_cast<size_t>(m_made - 1);
    m_scopes[returnSlot].~Value();
    for (int i = m_made - 1; i >= 0; --i) m_scopes[i].~Value();
}

Value& Context::scope(int i) {
    // The caller may change the scope: its mask is taken again.
    m_maskEpoch = ~uint64_t(0);
    for (; m_made <= i && m_made < returnSlot; ++m_made) new (&m_scopes[m_made]) Value();
    return m_scopes[i];
}

namespace {

// The member of a scope by id, or null: arrays have no named members.
Value* scopeMember(Value& scope, uint32_t id) {
    const uint32_t type = scope.getType();
    if (type != Value::Object && (type < Value::Vec2 || type > Value::Vec4)) return nullptr;
    Value::Record* r = scope.getRecord();
    const uint16_t slot = r->slot(id);
    return slot == Value::Record::absent ? nullptr : &r->values[slot];
}

} // namespace

namespace {

[[gnu::noinline]] Value* farMember(Value::Record* r, uint32_t id) {
    const uint16_t slot = r->farSlot(id);
    return slot == Value::Record::absent ? nullptr : &r->values[slot];
}

} // namespace

void Context::updateMasks() {
    uint64_t mask = 0;
    for (int i = 1; i <= m_innermost; ++i) {
        if (const Value::Record* r = m_scopes[i].memberRecord()) mask |= r->names;
        m_masks[i] = mask;
    }
    m_maskEpoch = detail::nameEpoch;
}

void Context::pushedMask() {
    if (m_maskEpoch != detail::nameEpoch) return;
    const Value::Record* r = m_scopes[m_innermost].memberRecord();
    m_masks[m_innermost] = m_masks[m_innermost - 1] | (r ? r->names : 0);
}

// The lookup's slow paths, apart so that its common path saves no registers.
[[gnu::noinline]] Value& Context::lookupAfterMasks(uint32_t id) {
    updateMasks();
    return lookup(id);
}

[[gnu::noinline]] Value& Context::lookupFrom(Value* scope, uint32_t id) {
    const uint64_t bit = Value::Record::nameBit(id);
    for (; scope >= m_scopes; --scope) {
        Value::Record* r = scope->memberRecord();
        if (!r || !(r->names & bit)) continue;
        if (id < r->slots.size()) {
            const uint16_t slot = r->slots[id];
            if (slot != Value::Record::absent) return r->values[slot];
        } else if (!r->far.empty()) {
            if (Value* v = farMember(r, id)) return *v;
        }
    }
    return mutableNull();
}

Value& Context::lookup(uint32_t id) {
    const uint64_t bit = Value::Record::nameBit(id);
    Value* scope = m_scopes + m_innermost;
    if (m_innermost > 0) {
        if (m_maskEpoch != detail::nameEpoch) return lookupAfterMasks(id);
        if (!(m_masks[m_innermost] & bit)) scope = m_scopes;
    }
    for (; scope >= m_scopes; --scope) {
        Value::Record* r = scope->memberRecord();
        if (!r || !(r->names & bit)) continue;
        if (id >= r->slots.size()) return lookupFrom(scope, id);
        const uint16_t slot = r->slots[id];
        if (slot != Value::Record::absent) return r->values[slot];
    }
    return mutableNull();
}

Value& Context::lookupScoped(uint32_t id) {
    for (int i = m_innermost; i >= 0; --i) {
        if (Value* v = scopeMember(m_scopes[i], id)) return *v;
        if (m_barriers & (1u << i)) break;
    }
    return mutableNull();
}

Value& Context::lookupPath(const uint32_t* ids) {
    if (!ids || ids[0] == NameTable::none) return mutableNull();
    Value* v = &lookup(ids[0]);
    for (const uint32_t* id = ids + 1; *id != NameTable::none && found(*v); ++id) v = &memberOf(*v, *id);
    return *v;
}

Value& Context::assign(uint32_t id, const Value& value) {
    Value* v = &lookupScoped(id);
    if (!found(*v)) v = &createIn(m_scopes[m_innermost], id);
    *v = value;
    return *v;
}

Value& Context::assignPath(const uint32_t* ids, const Value& value) {
    if (!ids || ids[0] == NameTable::none) return mutableNull();
    Value* v = &lookupScoped(ids[0]);
    if (!found(*v)) v = &createIn(m_scopes[m_innermost], ids[0]);
    for (const uint32_t* id = ids + 1; *id != NameTable::none && found(*v); ++id) v = &createIn(*v, *id);
    *v = value;
    return *v;
}

bool Context::pushScope(const Value& value, bool barrier) {
    if (m_innermost >= maxScope) {
        detail::report("Error: Scopes nested too deeply (at most %d)\n", maxScope);
        m_control = ControlHalt;
        return false;
    }
    ++m_innermost;
    if (m_innermost < m_made) {
        m_scopes[m_innermost] = value;
    } else {
        new (&m_scopes[m_innermost]) Value(value);
        m_made = m_innermost + 1;
    }
    detail::makeFullScope(m_scopes[m_innermost]);
    m_current = 1u << m_innermost;
    if (barrier) m_barriers |= m_current;
    pushedMask();
    return true;
}

bool Context::pushScope(Value&& value, bool barrier) {
    if (m_innermost >= maxScope) {
        detail::report("Error: Scopes nested too deeply (at most %d)\n", maxScope);
        m_control = ControlHalt;
        return false;
    }
    ++m_innermost;
    detail::makeFullScope(value);
    if (m_innermost < m_made) {
        m_scopes[m_innermost] = std::move(value);
    } else {
        new (&m_scopes[m_innermost]) Value(std::move(value));
        m_made = m_innermost + 1;
    }
    m_current = 1u << m_innermost;
    if (barrier) m_barriers |= m_current;
    pushedMask();
    return true;
}

// A scope parked by an earlier context taken in at the next level.
// The levels above it that wait too come along: a deep call takes them one after another.
[[gnu::noinline]] void Context::adoptParked(int level) {
    m_made = std::max(m_made, Value::takeScopes(m_scopes, level, maxScope + 1));
}

bool Context::pushMembers(const uint32_t* ids, Value* values, int count) {
    const int next = m_innermost + 1;
    if (next == m_made && next <= maxScope && count > 0) adoptParked(next);
    if (next < m_made && next <= maxScope && count > 0 &&
        m_scopes[next].refillSameNames(ids, values, count)) {
        m_innermost = next;
        m_current = 1u << next;
        pushedMask();
        return true;
    }
    return pushNewMembers(ids, values, count);
}

// The other cases of pushMembers, apart so that its common case saves no registers.
[[gnu::noinline]] bool Context::pushNewMembers(const uint32_t* ids, Value* values, int count) {
    const int next = m_innermost + 1;
    if (count <= 0 || next > maxScope || next >= m_made ||
        !m_scopes[next].refillOwnObject(ids, values, count)) {
        // Only the new scope gains names here: the masks below it stay good.
        const bool masked = m_maskEpoch == detail::nameEpoch;
        Value scope;
        for (int i = 0; i < count; ++i) scope[ids[i]] = std::move(values[i]);
        if (masked) m_maskEpoch = detail::nameEpoch;
        return pushScope(std::move(scope), false);
    }
    m_innermost = next;
    m_current = 1u << next;
    pushedMask();
    return true;
}

Value::Record* Context::prepareMembers(const uint32_t* ids, int count) {
    const int next = m_innermost + 1;
    if (next > maxScope || count <= 0) return nullptr;
    if (next == m_made) adoptParked(next);
    if (next >= m_made) return nullptr;
    return m_scopes[next].sameNamesRecord(ids, count);
}

void Context::enterPrepared() {
    ++m_innermost;
    m_current = 1u << m_innermost;
    pushedMask();
}

const Value& Context::find(const Path& path) {
    if (path.empty()) return Value::nullValue;
    const Value* v = &lookup(path[0]);
    for (size_t i = 1; i < path.size() && found(*v); ++i) v = &memberOf(const_cast<Value&>(*v), path[i]);
    return *v;
}

Value& Context::find(const uint32_t* ids) {
    if (!ids || ids[0] == NameTable::none) return mutableNull();
    Value* v = &lookupScoped(ids[0]);
    for (const uint32_t* id = ids + 1; *id != NameTable::none && found(*v); ++id) v = &memberOf(*v, *id);
    return *v;
}

const Value& Context::find(const char* dotted) {
    return find(Path(dotted));
}

Value& Context::set(const char* dotted, const Value& value) {
    const Path path(dotted);
    if (path.empty()) return mutableNull();
    std::vector<uint32_t> ids(path.begin(), path.end());
    ids.push_back(NameTable::none);
    return assignPath(ids.data(), value);
}

void Context::setControl(int32_t code, const Value& value) {
    if (m_control == ControlHalt) return;
    if (code == ControlReturn) m_scopes[returnSlot] = value;
    m_control = code;
}

void Context::setEvaluationBudget(uint64_t steps) {
    Budget& b = budget();
    b.enabled = steps > 0;
    b.plain = !b.enabled && b.perRun != 0;
    b.reported = false;
    b.steps = steps;
}

void Context::setRunBudget(uint64_t steps) {
    Budget& b = budget();
    b.perRun = steps;
    b.plain = !b.enabled && b.perRun != 0;
}

void Context::setCompileAfterRuns(int runs) {
    budget().compileAfter = runs;
}

int Context::compileAfterRuns() {
    return budget().compileAfter;
}

uint64_t Context::runBudget() {
    return budget().perRun;
}

bool Context::spendStep() {
    if (m_refused) return false;
    Budget& b = budget();
    if (b.enabled) {
        if (b.steps > 0) {
            --b.steps;
        } else {
            if (!b.reported) detail::report("Error: Evaluation budget spent\n");
            b.reported = true;
            m_control = ControlHalt;
            return false;
        }
    }
    if (b.perRun == 0) return true;
    if (b.runSteps > 0) {
        --b.runSteps;
        return true;
    }
    if (!b.runReported) detail::report("Error: Evaluation budget spent\n");
    b.runReported = true;
    m_control = ControlHalt;
    return false;
}

} // namespace script
