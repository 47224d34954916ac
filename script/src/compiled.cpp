#include "compiled_local.h"

#include "internal.h"
#include "operators_local.h"
#include "report_local.h"

#include <algorithm>
#include <new>

namespace script::detail {

using namespace ops;

namespace {

// What the compiled nodes run against: the context and the argument scope of the function,
// whose first `passed` members are its parameters in order.
struct Frame {
    Context& context;
    Value::Record* arguments;
    uint32_t passed;
};

Value eval(const Code* c, Frame& f);
Value binary(const Code* c, Frame& f);
Value call(const Code* c, Frame& f);
Value& store(const Code* c, Frame& f);
Value assign(const Code* c, Frame& f);

// Context::lookupPath of a path whose first name is a parameter that was passed.
[[gnu::noinline]] const Value& pathFrom(const Value& first, const uint32_t* ids) {
    return memberPath(first, ids + 1);
}

inline const Value& read(const Code* c, Frame& f) {
    switch (c->kind) {
    case Kind::Const: return *c->constant;
    case Kind::Param:
        if (c->index < f.passed) return f.arguments->values[c->index];
        return f.context.lookup(c->id);
    case Kind::Name: return Runner::lookup(f.context, c->id);
    default:
        if (c->headParam && c->index < f.passed) return pathFrom(f.arguments->values[c->index], c->path);
        return f.context.lookupPath(c->path);
    }
}

// A comparison or arithmetic of two values read where they are.
[[gnu::always_inline]] inline Value compute(int32_t op, const Value& l, const Value& r) {
    if (op == OpOr) return makeBool(l.toBool() || r.toBool());
    if (op == OpAnd) return makeBool(l.toBool() && r.toBool());
    return compareOrCompute(op, l, r);
}

// Operands read where they lie, other than two floats, as eval takes them; two plain
// strings are joined straight into a new text.
[[gnu::noinline]] Value readOperands(int32_t op, const Value& l, const Value& r) {
    if (bothPlain(l, r, Value::Int) && op >= OpEqual) return intOperator(op, l.asInt(), r.asInt());
    if (bothPlain(l, r, Value::String) && op == OpAdd) {
        Value joined;
        if (joined.makeJoined(l, r)) return joined;
    }
    return compute(op, l, r);
}

// eval's frame saved where a node only hands on (a call, a binary operator of evaluated
// operands) or takes a short path (a parameter, a constant, float operands read where they
// lie); any other node goes to eval.
[[gnu::always_inline]] inline Value evalQuick(const Code* c, Frame& f) {
    switch (c->kind) {
    case Kind::Const: return *c->constant;
    case Kind::Param:
        if (c->index < f.passed) return f.arguments->values[c->index];
        break;
    case Kind::Call: return call(c, f);
    case Kind::Binary: {
        if (!c->readBoth) return binary(c, f);
        const Value& l = read(c->a, f);
        const Value& r = read(c->b, f);
        if (bothPlain(l, r, Value::Float) && c->op >= OpEqual)
            return floatOperator(c->op, l.plainFloat(), r.plainFloat());
        return readOperands(c->op, l, r);
    }
    default: break;
    }
    return eval(c, f);
}

// eval that hands assignments and binary operators to their runners without eval's frame.
[[gnu::always_inline]] inline Value evalStatement(const Code* c, Frame& f) {
    switch (c->kind) {
    case Kind::AssignName:
    case Kind::AssignParam:
    case Kind::AssignIndex:
    case Kind::AssignTree: return assign(c, f);
    case Kind::Call: return call(c, f);
    case Kind::Binary:
        if (!c->readBoth) return binary(c, f);
        [[fallthrough]];
    default: return eval(c, f);
    }
}

// binary of a float read before the other side runs: it is kept as a float.
[[gnu::noinline]] Value floatThen(const Code* c, Frame& f, float x) {
    const Value r = evalQuick(c->b, f);
    if (r.getFlags() == Value::Float && c->op >= OpEqual) return floatOperator(c->op, x, r.plainFloat());
    return compute(c->op, makeFloat(x), r);
}

[[gnu::noinline]] Value binary(const Code* c, Frame& f) {
    if (c->readA && (c->readB || c->b->pure)) {
        if (c->readB) return compute(c->op, read(c->a, f), read(c->b, f));
        const Value r = evalQuick(c->b, f);
        return compute(c->op, read(c->a, f), r);
    }
    if (c->readA) {
        const Value& l = read(c->a, f);
        if (l.getFlags() == Value::Float) return floatThen(c, f, l.plainFloat());
    }
    Value l = c->readA ? Value(read(c->a, f)) : evalQuick(c->a, f);
    if (c->readB) {
        const Value& r = read(c->b, f);
        if (c->op == OpAdd && l.getFlags() == Value::String) return joinOnto(std::move(l), r);
        return compute(c->op, l, r);
    }
    const Value r = evalQuick(c->b, f);
    if (c->op == OpAdd && l.getFlags() == Value::String) return joinOnto(std::move(l), r);
    return compute(c->op, l, r);
}

// The value so far of a run of binary operators taken on by one more, as binary combines
// its operands. Once the value is one the run made, two floats are combined in place.
[[gnu::noinline]] void combineValues(Value& l, int32_t op, const Value& r) {
    Value next = op == OpAdd && l.getFlags() == Value::String ? joinOnto(std::move(l), r) : compute(op, l, r);
    l.~Value();
    new (&l) Value(std::move(next));
}

[[gnu::always_inline]] inline void combine(Value& l, int32_t op, const Value& r, bool made) {
    if (made && bothPlain(l, r, Value::Float) && op >= OpAdd) {
        l.refillFloat(floatArithmetic(op, l.plainFloat(), r.plainFloat()));
        return;
    }
    combineValues(l, op, r);
}

// binary of the top of a run of operators on calls, the run taken from the innermost out:
// each value so far is the next one's left operand.
[[gnu::noinline]] Value chained(const Code* c, Frame& f) {
    const Code* const* links = c->links->data();
    const uint32_t n = c->linkCount;
    const Code* first = links[0]->a;
    Value value = first->kind == Kind::Call ? call(first, f) : evalQuick(first, f);
    for (uint32_t i = 0; i < n; ++i) {
        const Code* k = links[i];
        const Value r = call(k->b, f);
        combine(value, k->op, r, i > 0);
    }
    return value;
}

// An operand of a test read where it lies, a parameter or constant without a call.
[[gnu::always_inline]] inline const Value& readOperand(const Code* c, Frame& f) {
    if (c->kind == Kind::Const) return *c->constant;
    if (c->kind == Kind::Param && c->index < f.passed) return f.arguments->values[c->index];
    return read(c, f);
}

// The truth of a condition; comparisons of names and constants make no value.
[[gnu::always_inline]] inline bool test(const Code* c, Frame& f) {
    if (c->readTest) {
        const Value& l = readOperand(c->a, f);
        if (c->b->form == Code::FormNumber && l.getFlags() == Value::Float)
            return testNumbers(c->op, l.plainFloat(), c->b->number);
        const Value& r = readOperand(c->b, f);
        if (bothPlain(l, r, Value::Float)) return testNumbers(c->op, l.plainFloat(), r.plainFloat());
        if (bothPlain(l, r, Value::Int)) return testNumbers(c->op, l.asInt(), r.asInt());
        return compareOrCompute(c->op, l, r).toBool();
    }
    return eval(c, f).toBool();
}

// The float that arithmetic (Code::arith) of plain floats gives, as eval would make it;
// false when some operand is not a plain float.
bool floatOf(const Code* c, Frame& f, float& out);

[[gnu::always_inline]] inline bool floatOperand(const Code* c, Frame& f, float& out) {
    switch (c->form) {
    case Code::FormNumber: out = c->number; return true;
    case Code::FormArith: return floatOf(c, f, out);
    default: break;
    }
    const Value& v =
        c->form == Code::FormParam && c->index < f.passed ? f.arguments->values[c->index] : read(c, f);
    if (v.getFlags() != Value::Float) return false;
    out = v.plainFloat();
    return true;
}

// floatOperand that takes arithmetic one level deeper in place.
[[gnu::always_inline]] inline bool floatOperandDeep(const Code* c, Frame& f, float& out) {
    if (c->form != Code::FormArith) return floatOperand(c, f, out);
    float a, b;
    if (!floatOperand(c->a, f, a) || !floatOperand(c->b, f, b)) return false;
    out = floatArithmetic(c->op, a, b);
    return true;
}

[[gnu::noinline]] bool floatOf(const Code* c, Frame& f, float& out) {
    float a, b;
    if (!floatOperandDeep(c->a, f, a) || !floatOperandDeep(c->b, f, b)) return false;
    out = floatArithmetic(c->op, a, b);
    return true;
}

// passArgument of an argument evaluated to a value.
[[gnu::noinline]] void passEvaluated(Value& member, const Code* a, Frame& f) {
    member.refillOwnedMember(evalQuick(a, f));
}

[[gnu::noinline]] void passCopy(Value& member, const Value& v) {
    if (member.refillText(v)) return;
    member.refillOwnedMember(Value(v));
}

// passArgument of any other argument; a name or constant is read where it lies.
[[gnu::noinline]] void passOther(Value& member, const Code* a, Frame& f) {
    if (a->kind != Kind::Name && a->kind != Kind::Const) return passEvaluated(member, a, f);
    const Value& v = a->kind == Kind::Name ? Runner::lookup(f.context, a->id) : *a->constant;
    if (v.getFlags() == Value::Float && member.refillFloat(v.plainFloat())) return;
    passCopy(member, v);
}

// An argument written into the member of the scope a call refills; float arithmetic of
// names and constants makes no value on the way. Arithmetic changes nothing: when some
// operand is no plain float it is evaluated again as a value.
[[gnu::always_inline]] inline void passArgument(Value& member, const Code* a, Frame& f) {
    if (a->arith) {
        float x, y;
        if (floatOperand(a->a, f, x) && floatOperand(a->b, f, y)) {
            const float z = floatArithmetic(a->op, x, y);
            if (!member.refillFloat(z)) member.refillOwnedMember(makeFloat(z));
            return;
        }
    }
    if (a->kind == Kind::Param && a->index < f.passed) {
        // A parameter passed on: the array or object the member holds already stays as it is.
        const Value& v = f.arguments->values[a->index];
        if (v.getFlags() == Value::Float && member.refillFloat(v.plainFloat())) return;
        if (!member.holdsShareOf(v)) member.refillOwnedMember(Value(v));
        return;
    }
    passOther(member, a, f);
}

} // namespace

[[gnu::noinline]] void controlResult(int32_t code, Context& context, Value& last) {
    last.~Value();
    new (&last) Value();
    if (code == ControlReturn) last = std::move(context.returnValue());
    if (code != ControlHalt) context.clearControl();
}

namespace {

Value index(const Code* c, Frame& f) {
    if (c->readA && (c->readB || c->b->pure)) {
        const Value rv = c->readB ? Value() : eval(c->b, f);
        const Value& l = read(c->a, f);
        const Value& r = c->readB ? read(c->b, f) : rv;
        if (l.isArray() && r.isNumber()) return getById(l, static_cast<uint32_t>(r.toInt()));
        return l.find(r.toString());
    }
    const Value l = eval(c->a, f);
    const Value r = eval(c->b, f);
    if (l.isArray() && r.isNumber()) return getById(l, static_cast<uint32_t>(r.toInt()));
    return l.find(r.toString());
}

Value member(const Code* c, Frame& f) {
    const Value lv = c->readA ? Value() : eval(c->a, f);
    const Value& l = c->readA ? read(c->a, f) : lv;
    if (!c->path) return memberOf(l, c->id);
    return memberPath(l, c->path);
}

// The storage s[index] of an assignment, as Expression::resolve finds it: the index runs
// first, for it may create variables, which would move the storage.
Value& resolveIndex(const Code* c, Frame& f) {
    const Value index = eval(c->b, f);
    const Code* s = c->a;
    if (s->kind == Kind::Param && s->index < f.passed) return storageAt(f.arguments->values[s->index], index);
    return storageAt(Expression::resolve(c->tree->m_left, f.context), index);
}

// An assignment run: the storage it wrote into.
[[gnu::noinline]] Value& store(const Code* c, Frame& f) {
    // Storage that is a name or path is not read; other storage is evaluated first unless
    // evaluating it changes nothing.
    if (c->a && !c->a->pure) eval(c->a, f);
    Value r = evalStatement(c->b, f);
    Value* target;
    if (c->kind == Kind::AssignParam && c->index < f.passed) {
        target = &f.arguments->values[c->index];
    } else if (c->kind == Kind::AssignIndex) {
        target = &resolveIndex(c->a, f);
    } else if (c->kind != Kind::AssignTree) {
        Value& v = Runner::lookupScoped(f.context, c->id);
        target = &v != &Value::nullValue ? &v : &f.context.assign(c->id, Value());
    } else if (c->headParam && c->index < f.passed) {
        target = &resolvePathBelow(f.arguments->values[c->index], c->path);
    } else {
        target = &Expression::resolve(c->tree->m_left, f.context);
    }
    if (r.getFlags() != Value::String || !target->takeString(r)) *target = r;
    return *target;
}

Value assign(const Code* c, Frame& f) {
    return store(c, f);
}

Value eval(const Code* c, Frame& f) {
    switch (c->kind) {
    case Kind::Const:
    case Kind::Name:
    case Kind::Param:
    case Kind::Path: return read(c, f);
    case Kind::Binary:
        if (c->readA && c->readB) {
            const Value& l = read(c->a, f);
            const Value& r = read(c->b, f);
            if (bothPlain(l, r, Value::Float) && c->op >= OpEqual)
                return floatOperator(c->op, l.plainFloat(), r.plainFloat());
            if (bothPlain(l, r, Value::Int) && c->op >= OpEqual)
                return intOperator(c->op, l.asInt(), r.asInt());
            return compute(c->op, l, r);
        }
        return binary(c, f);
    case Kind::Not: return makeBool(!(c->readA ? read(c->a, f).toBool() : eval(c->a, f).toBool()));
    case Kind::Negate:
        if (c->readA) return negate(read(c->a, f));
        return negate(eval(c->a, f));
    case Kind::Conditional:
        if (test(c->a, f)) return evalQuick(c->b, f);
        return evalQuick(c->c, f);
    case Kind::Call: return call(c, f);
    case Kind::AssignName:
    case Kind::AssignParam:
    case Kind::AssignIndex:
    case Kind::AssignTree: return assign(c, f);
    case Kind::Index: return index(c, f);
    case Kind::Member: return member(c, f);
    case Kind::Chain: return chained(c, f);
    default: return c->tree->evaluate(f.context);
    }
}

Value runEach(const Compiled& code, Frame& f);

// A body's one statement: a conditional takes its branch without eval's frame.
[[gnu::always_inline]] inline Value bodyStatement(const Code* c, Frame& f) {
    if (c->kind == Kind::Conditional) return test(c->a, f) ? evalQuick(c->b, f) : evalQuick(c->c, f);
    return evalQuick(c, f);
}

} // namespace

inline Value Runner::runBodyHere(Function& function, Context& context, Value::Record* arguments,
                                 uint32_t passed) {
    Frame f{context, arguments, passed};
    const Compiled& code = *function.m_code;
    Value last = code.statements.size() == 1 ? bodyStatement(code.statements[0], f) : runEach(code, f);
    bodyResultInPlace(function.m_control, context, last);
    return last;
}

namespace {

// The scope a call entered, left at the end of the block.
struct ScopeLeft {
    Context& context;
    ~ScopeLeft() { context.popScope(); }
};

// A reference to the function called, let go at the end of the block.
struct Held {
    Function* function;
    ~Held() { function->release(); }
};

[[gnu::always_inline]] inline Value invoke(const Code* c, Function* function, Frame& f) {
    Context& context = f.context;
    // Arguments that change nothing take no steps: the call's and the body's are taken together.
    const bool compiled = Runner::compiled(*function);
    const bool spentBoth = compiled && c->pureArgs && spendTwoSteps(context);
    if (!spentBoth && !spendStep(context)) return Value();
    const int n = std::min<int>(c->argc, function->parameterCount());
    bool pushed;
    Value::Record* scope = c->pureArgs ? Runner::prepareMembers(context, function->parameters(), n) : nullptr;
    if (scope) {
        // Arguments that change nothing are written straight into the scope the call refills.
        Value* members = scope->values.data();
        for (int i = 0; i < n; ++i) passArgument(members[i], c->args[i], f);
        Runner::enterPrepared(context, scope);
        pushed = true;
    } else if (n <= Function::maxArguments) {
        // Only the values in use are made.
        alignas(Value) unsigned char room[Function::maxArguments * sizeof(Value)];
        auto* values = reinterpret_cast<Value*>(room);
        for (int i = 0; i < n; ++i) new (&values[i]) Value(evalQuick(c->args[i], f));
        pushed = context.pushMembers(function->parameters(), values, n);
        for (int i = 0; i < n; ++i) values[i].~Value();
    } else {
        Value scope;
        for (int i = 0; i < n; ++i) {
            Value argument = eval(c->args[i], f);
            scope[function->parameter(i)] = std::move(argument);
        }
        pushed = context.pushScope(std::move(scope), false);
    }
    if (!pushed) {
        // The body's step is given back: it does not run.
        if (spentBoth) ++threadBudget.runSteps;
        return Value();
    }
    // The scope is left once the result is made, which is made straight into the caller's.
    const ScopeLeft left{context};
    // A refilled scope holds the n parameters in order: the body's frame needs no search for them.
    return !compiled ? function->evaluate(context)
           : !scope  ? Runner::runFunction(*function, context, spentBoth)
           : spentBoth || spendStep(context)
               ? Runner::runBodyHere(*function, context, scope, static_cast<uint32_t>(n))
               : Value();
}

[[gnu::noinline]] Value call(const Code* c, Frame& f) {
    // The callee is held for the length of the call: the call may overwrite its name.
    const Value& callee = read(c->a, f);
    if (!callee.isFunction()) {
        detail::report("Error: %s is not a function\n", c->tree->m_left.toText().c_str());
        return Value();
    }
    Function* function = callee.getFunction();
    if (!function) return Value();
    function->addRef();
    const Held held{function};
    return invoke(c, function, f);
}

// A statement whose value is dropped.
[[gnu::always_inline]] inline void runStatement(const Code* c, Frame& f) {
    if (c->kind >= Kind::AssignName && c->kind <= Kind::AssignTree)
        store(c, f);
    else
        evalStatement(c, f);
}

// Every statement run, none of their values kept, till one leaves a control code.
[[gnu::always_inline]] inline void runDropped(const Compiled& code, Frame& f) {
    for (const Code* c : code.statements) {
        runStatement(c, f);
        if (f.context.controlCode() != ControlNone) return;
    }
}

[[gnu::noinline]] Value runEach(const Compiled& code, Frame& f) {
    const size_t n = code.statements.size();
    if (n == 0) return Value();
    // The value of a statement that ends the run, or of the last.
    // Whatever value a statement before the last gives is dropped: a body or program ended
    // by a control code gives the return slot, not the last value.
    for (size_t i = 0; i + 1 < n; ++i) {
        runStatement(code.statements[i], f);
        if (f.context.controlCode() != ControlNone) return Value();
    }
    return evalStatement(code.statements[n - 1], f);
}

// Runs the statements as Block::runStatements does.
[[gnu::always_inline]] inline Value runStatements(const Compiled& code, Frame& f) {
    if (code.statements.size() == 1) return evalQuick(code.statements[0], f);
    return runEach(code, f);
}

} // namespace

Value Runner::runFunction(Function& function, Context& context, bool spent) {
    if (!spent && !spendStep(context)) return Value();
    // The argument scope holds the parameters passed, in order, as its first members.
    Value::Record* r = context.innermostScope().memberRecord();
    uint32_t passed = 0;
    if (r) {
        const size_t n = std::min<size_t>(r->ids.size(), static_cast<size_t>(function.m_parameterCount));
        while (passed < n && r->ids[passed] == function.m_parameters[passed]) ++passed;
    }
    return runBody(function, context, r, passed);
}

Value Runner::runBody(Function& function, Context& context, Value::Record* arguments, uint32_t passed) {
    Frame f{context, arguments, passed};
    Value last = runStatements(*function.m_code, f);
    bodyResultInPlace(function.m_control, context, last);
    return last;
}

Value Runner::runProgram(const Compiled& code, const Block& program, Context& context) {
    if (!spendStep(context)) return Value();
    Frame f{context, nullptr, 0};
    if (program.m_control == ControlNone) {
        // Nothing takes the value of a program without a control word.
        runDropped(code, f);
        return Value();
    }
    Value last = runStatements(code, f);
    if (context.controlCode() == ControlNone) {
        if (program.m_control == ControlReturn) context.returnValue() = std::move(last);
        context.setControl(program.m_control, context.returnValue());
    }
    return Value();
}

Compiled* Runner::compileBody(Function& function) {
    if (!function.m_code)
        function.m_code = compile(function.m_statements, function.m_count, function.m_parameters,
                                  function.m_parameterCount);
    return function.m_code.get();
}

} // namespace script::detail
