#pragma once

// The compiled form of a function body or a program: the syntax tree turned once into
// nodes that one evaluator walks without virtual calls. Names that are a function's
// parameters read the argument scope's slot directly; operators on names and constants
// read them where they lie; numbers take a short path. A node the form does not cover
// evaluates its tree node, so the language stays exactly that of the tree.

#include "internal.h"
#include <script/context.h>
#include <script/expression.h>
#include <script/function.h>
#include <script/value.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <vector>

namespace script::detail {

// The kinds of compiled nodes.
enum class Kind : uint8_t {
    Tree,        // the tree node evaluates itself
    Const,       // a constant
    Name,        // a variable by the lookup rule
    Param,       // a parameter: its slot in the argument scope when it was passed
    Path,        // a dotted name
    Binary,      // comparison, arithmetic, || and &&
    Not,         // !a
    Negate,      // -a
    Conditional, // a ? b : c
    Call,        // a(args) for a callee that is a name or path
    AssignName,  // name = b
    AssignParam, // parameter = b
    AssignIndex, // a[index] = b, a's index and storage compiled
    AssignTree,  // other storage = b, resolved by the tree
    Index,       // a[b]
    Member,      // a.name
    Chain,       // a binary operator at the top of a run of them on calls (Code::links)
};

struct Code {
    Kind kind = Kind::Tree;
    bool readA = false; // a is read where it lies
    bool readB = false;
    bool pure = false;      // evaluating it changes nothing: it may run in any order, or not at all
    bool pureArgs = false;  // a call whose arguments are all pure
    bool arith = false;     // arithmetic of names, constants and such arithmetic only
    bool readBoth = false;  // an operator of two operands read where they lie
    bool readTest = false;  // such an operator that compares
    bool headParam = false; // a path, or an assignment to one, whose first name is a parameter (index)
    int32_t op = OpNone;
    uint32_t id = 0;    // name id, or the first id of a path
    uint32_t index = 0; // parameter index
    const Value* constant = nullptr;
    const uint32_t* path = nullptr; // path ids, or the member path of Member
    const Code* a = nullptr;
    const Code* b = nullptr;
    const Code* c = nullptr;
    const Code* const* args = nullptr;
    int32_t argc = 0;
    Expression* tree = nullptr;
    // A binary operator whose left operand is evaluated and whose right one is a call, at the
    // top of a left-leaning run of such operators (f() + g() + h()): the run's operators from
    // the innermost out, the first linkCount of links. The innermost one's a starts the run.
    std::vector<const Code*>* links = nullptr;
    uint32_t linkCount = 0;
    // How the node reads as an operand of float arithmetic; number is a constant's float.
    enum Form : uint8_t { FormOther, FormNumber, FormParam, FormArith };
    Form form = FormOther;
    float number = 0;
};

struct Compiled {
    std::deque<Code> nodes;
    std::vector<std::unique_ptr<const Code*[]>> lists;
    std::vector<const Code*> statements;
    std::deque<std::vector<const Code*>> chains;
};

// The statements compiled; parameters (or none) name the slots of the argument scope.
CompiledCode compile(Expression* const* statements, int count, const uint32_t* parameters,
                     int parameterCount);

struct Runner {
    // Function::evaluate on the compiled body.
    // With spent, its step was taken by the caller.
    static Value runFunction(Function& function, Context& context, bool spent = false);
    // runFunction after its step, with the argument scope's record and the count of
    // parameters at its start known.
    static Value runBody(Function& function, Context& context, Value::Record* arguments, uint32_t passed);
    // The statements of a block without a scope of its own, as Block::evaluate runs them.
    static Value runProgram(const Compiled& code, const Block& program, Context& context);
    static bool compiled(const Function& function) { return function.m_code != nullptr; }
    // Context::prepareMembers and enterPrepared with their common cases in place; the
    // record's members may own content (Value::sameNamesOwnRecord).
    static Value::Record* prepareMembers(Context& context, const uint32_t* ids, int count) {
        const int next = context.m_innermost + 1;
        if (next < context.m_made && next <= Context::maxScope && count > 0)
            return context.m_scopes[next].sameNamesOwnRecord(ids, count);
        return context.prepareMembers(ids, count);
    }
    // The scope's record is the one prepareMembers gave.
    static void enterPrepared(Context& context, const Value::Record* r) {
        const int next = ++context.m_innermost;
        context.m_current = 1u << next;
        if (context.m_maskEpoch != nameEpoch) return;
        context.m_masks[next] = context.m_masks[next - 1] | r->names;
    }
    // Context::lookup with its common case in place: a name that no call or block scope
    // holds, found in the root's table.
    [[gnu::always_inline]] static Value& lookup(Context& context, uint32_t id) {
        const uint64_t bit = Value::Record::nameBit(id);
        const int innermost = context.m_innermost;
        if (innermost == 0 || (context.m_maskEpoch == nameEpoch && !(context.m_masks[innermost] & bit))) {
            Value::Record* r = context.m_scopes[0].memberRecord();
            if (r && (r->names & bit) && id < r->slots.size()) {
                const uint16_t slot = r->slots[id];
                if (slot != Value::Record::absent) return r->values[slot];
            }
        }
        return context.lookup(id);
    }
    // Context::lookupScoped with its common case in place: a run outside any call or block
    // scope, the name a member of the root.
    [[gnu::always_inline]] static Value& lookupScoped(Context& context, uint32_t id) {
        if (context.m_innermost == 0) {
            Value::Record* r = context.m_scopes[0].memberRecord();
            if (r && (r->names & Value::Record::nameBit(id)) && id < r->slots.size()) {
                const uint16_t slot = r->slots[id];
                if (slot != Value::Record::absent) return r->values[slot];
            }
        }
        return context.lookupScoped(id);
    }
    // runBody in the caller's frame, for a call whose scope was refilled in place.
    [[gnu::always_inline]] static inline Value runBodyHere(Function& function, Context& context,
                                                           Value::Record* arguments, uint32_t passed);
    static Compiled* compileBody(Function& function);
};

// The value a body that ran gives, by the control code it left.
[[gnu::always_inline]] inline Value bodyResult(int32_t control, Context& context, Value&& last) {
    const int32_t code = context.controlCode();
    if (code == ControlNone) {
        // The body ran to its end: a returning body gives its last value straight away.
        if (control == ControlReturn) {
            Value& slot = context.returnValue();
            if (slot.getFlags()) slot = Value();
            return std::move(last);
        }
        if (control == ControlHalt) context.setControl(ControlHalt);
        return Value();
    }
    Value result;
    if (code == ControlReturn) result = std::move(context.returnValue());
    if (code != ControlHalt) context.clearControl();
    return result;
}

// bodyResultInPlace once a control code was left: the return slot's value, or null.
void controlResult(int32_t code, Context& context, Value& last);

// bodyResult made in place of the last value.
[[gnu::always_inline]] inline void bodyResultInPlace(int32_t control, Context& context, Value& last) {
    const int32_t code = context.controlCode();
    if (code != ControlNone) return controlResult(code, context, last);
    // The body ran to its end: a returning body gives its last value straight away.
    if (control == ControlReturn) {
        Value& slot = context.returnValue();
        if (slot.getFlags()) slot = Value();
        return;
    }
    if (control == ControlHalt) context.setControl(ControlHalt);
    last.~Value();
    new (&last) Value();
}

} // namespace script::detail
