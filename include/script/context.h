#pragma once

// The scopes a script runs in: scope 0 is the root, scopes 1 to 14 are pushed by blocks and
// calls, and slot 15 holds the return value.

#include <script/expression.h>
#include <script/value.h>

#include <cstdint>

namespace script {

class Path;

namespace detail {
struct Runner;
} // namespace detail

class Context {
public:
    static constexpr int slotCount = 16;
    static constexpr int maxScope = 14;
    static constexpr int returnSlot = 15;

    Context();
    explicit Context(const Value& root);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // A run from the program opened in the thread's kept outermost context: its call scopes
    // wait in place between runs instead of being parked and taken again level by level.
    // Null while another context is open on the thread. closeKept ends the run as the
    // destructor ends a context's.
    static Context* openKept(const Value& root);
    void closeKept();

    Value& lookup(uint32_t id);
    Value& lookupScoped(uint32_t id);
    Value& lookupPath(const uint32_t* ids);
    Value& assign(uint32_t id, const Value& value);
    Value& assignPath(const uint32_t* ids, const Value& value);
    // False, with an error line and the run halted, when every scope is taken.
    bool pushScope(const Value& value, bool barrier);
    bool pushScope(Value&& value, bool barrier);
    void popScope() {
        if (m_innermost == 0) return;
        m_barriers &= ~m_current;
        --m_innermost;
        m_current = 1u << m_innermost;
    }
    // Pushes a scope of the named values (taken over), filling the record the last scope
    // at that level left when nothing else holds it.
    bool pushMembers(const uint32_t* ids, Value* values, int count);
    // The record of the scope the next pushMembers of these names would refill in place
    // (Value::sameNamesRecord), or null; the caller writes the values into its members and
    // then pushes it with enterPrepared.
    Value::Record* prepareMembers(const uint32_t* ids, int count);
    void enterPrepared();

    const Value& find(const Path& path);
    Value& find(const uint32_t* ids);
    const Value& find(const char* dotted);
    Value& set(const char* dotted, const Value& value);
    Value& returnValue() { return m_scopes[returnSlot]; }
    int32_t controlCode() const { return m_control; }
    void setControl(int32_t code, const Value& value = Value());
    void clearControl() { m_control = ControlNone; }
    int innermost() const { return m_innermost; }
    Value& innermostScope() { return m_scopes[m_innermost]; }
    Value& scope(int i);

    // Contexts open at once on a thread (scripts run by native functions called by scripts).
    static constexpr int maxDepth = 100;
    static constexpr uint64_t defaultRunBudget = 100000000;

    // Test hook: every call and every block costs one step of a budget shared by all
    // contexts; once it is spent the run halts. 0 turns the budget off.
    static void setEvaluationBudget(uint64_t steps);
    // Steps a run may take, counted from the outermost context on the thread; once they are
    // spent the run halts. 0 turns the limit off.
    static void setRunBudget(uint64_t steps);
    // Test hook: function bodies and programs run from their compiled form from their nth
    // run on (by default the second); 0 keeps them on the tree.
    static void setCompileAfterRuns(int runs);
    static int compileAfterRuns();
    static uint64_t runBudget();
    // False, with the run halted, when the budget is spent.
    bool spendStep();
    // Opened too deep: nothing runs in it.
    bool refused() const { return m_refused; }

private:
    // Scope slots are made when first used: most runs take only a few.
    union {
        Value m_scopes[slotCount];
    };
    int32_t m_made = 0; // scopes 0 to m_made - 1 exist, and the return slot
    int32_t m_innermost = 0;
    int32_t m_control = ControlNone;
    uint32_t m_barriers = 0;
    uint32_t m_current = 1;
    bool m_refused = false; // opened too deep: nothing runs in it
    bool m_open = false;    // the kept context: a run is open in it
    // Name masks of scopes 1 to i together, valid while no record's mask has gained a bit
    // since they were taken (m_maskEpoch); a clear bit sends a lookup straight to the root.
    uint64_t m_masks[slotCount]; // written before they are read (m_maskEpoch)
    uint64_t m_maskEpoch = ~uint64_t(0);

    void updateMasks();
    Value& lookupAfterMasks(uint32_t id);
    Value& lookupFrom(Value* scope, uint32_t id);
    bool pushNewMembers(const uint32_t* ids, Value* values, int count);
    void adoptParked(int level);
    struct KeptTag {};
    explicit Context(KeptTag);
    static Context* makeKept();
    void waitScopes(int wait);
    friend struct KeptContext;
    friend struct detail::Runner;
    void destroyKept();
    void pushedMask();
};

} // namespace script
