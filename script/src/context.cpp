#include <script/context.h>

#include <script/nametable.h>

#include <cstdio>
#include <new>
#include <utility>

namespace script {

namespace {

Value& mutableNull() {
    return const_cast<Value&>(Value::nullValue);
}

bool found(const Value& v) {
    return &v != &Value::nullValue;
}

// A member by id, never an element: arrays have no named members.
Value& memberOf(Value& v, uint32_t id) {
    if (v.isArray()) return mutableNull();
    return const_cast<Value&>(static_cast<const Value&>(v).get(id));
}

Value& createIn(Value& v, uint32_t id) {
    if (v.isArray()) return mutableNull();
    return v[id];
}

struct Budget {
    bool enabled = false;
    bool reported = false;
    uint64_t steps = 0;
};

Budget& budget() {
    static thread_local Budget b;
    return b;
}

} // namespace

Context::Context() {
    new (&m_scopes[0]) Value();
    new (&m_scopes[returnSlot]) Value();
    m_made = 1;
}

Context::Context(const Value& root) {
    new (&m_scopes[0]) Value(root);
    new (&m_scopes[returnSlot]) Value();
    m_made = 1;
}

Context::~Context() {
    m_scopes[returnSlot].~Value();
    for (int i = m_made - 1; i >= 0; --i) m_scopes[i].~Value();
}

Value& Context::scope(int i) {
    for (; m_made <= i && m_made < returnSlot; ++m_made) new (&m_scopes[m_made]) Value();
    return m_scopes[i];
}

namespace {

// The member of a scope by id, or null: arrays have no named members.
Value* scopeMember(Value& scope, uint32_t id) {
    const uint32_t type = scope.getType();
    if (type != Value::Object && (type < Value::Vec2 || type > Value::Vec4)) return nullptr;
    Value::Record* r = scope.getRecord();
    if (id >= r->slots.size()) return nullptr;
    const uint16_t slot = r->slots[id];
    return slot == Value::Record::absent ? nullptr : &r->values[slot];
}

} // namespace

Value& Context::lookup(uint32_t id) {
    for (Value* scope = m_scopes + m_innermost; scope >= m_scopes; --scope) {
        if (Value* v = scopeMember(*scope, id)) return *v;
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
        printf("Error: Scopes nested too deeply (at most %d)\n", maxScope);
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
    m_current = 1u << m_innermost;
    if (barrier) m_barriers |= m_current;
    return true;
}

bool Context::pushScope(Value&& value, bool barrier) {
    if (m_innermost >= maxScope) {
        printf("Error: Scopes nested too deeply (at most %d)\n", maxScope);
        m_control = ControlHalt;
        return false;
    }
    ++m_innermost;
    if (m_innermost < m_made) {
        m_scopes[m_innermost] = std::move(value);
    } else {
        new (&m_scopes[m_innermost]) Value(std::move(value));
        m_made = m_innermost + 1;
    }
    m_current = 1u << m_innermost;
    if (barrier) m_barriers |= m_current;
    return true;
}

void Context::popScope() {
    if (m_innermost == 0) return;
    m_barriers &= ~m_current;
    --m_innermost;
    m_current = 1u << m_innermost;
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
    b.reported = false;
    b.steps = steps;
}

bool Context::spendStep() {
    Budget& b = budget();
    if (!b.enabled) return true;
    if (b.steps > 0) {
        --b.steps;
        return true;
    }
    if (!b.reported) printf("Error: Evaluation budget spent\n");
    b.reported = true;
    m_control = ControlHalt;
    return false;
}

} // namespace script
