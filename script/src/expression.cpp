/*
 * Runs a tree of script expressions against a Context and can turn the same tree back into source
 * text. An Operand owns one payload (a name, a path, a constant, a subexpression or an argument
 * list), and an Expression joins two of them by an operator code. Values are computed through
 * evaluate, or through read when names and constants can be used where they lie, while assignment
 * and append go through resolve, which finds or creates the storage to write. Blocks run
 * statements in order inside an optional scope and stop once the context carries a control code.
 * References into storage must be taken after any script code that could create variables.
 */
#include <script/expression.h>

#include "internal.h"
#include "operators_local.h"
#include "report_local.h"
#include <base/vec.h>
#include <script/context.h>
#include <script/function.h>
#include <script/nametable.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace script {

using namespace ops;

namespace {

// Compares addresses, not contents: a variable that exists but holds null still counts as found.
bool found(const Value& v) {
    return &v != &Value::nullValue;
}

// A comparison of names and constants, read where they are, tested without a value made.
bool comparesInPlace(const Operand& operand) {
    if (operand.kind != Operand::Sub) return false;
    const Expression* e = operand.expr;
    // Operands that are subexpressions are ruled out because read yields nullValue for them
    // instead of running them.
    return e->m_op >= OpEqual && e->m_op <= OpLessEqual && e->m_left.kind != Operand::Sub &&
           e->m_right.kind != Operand::Sub;
}

// Two plain floats or two plain ints are compared directly. A mixed pair, such as an int and a
// float, takes the general route through compareOrCompute.
bool testInPlace(const Expression* e, Context& context) {
    const Value& l = e->m_left.read(context);
    const Value& r = e->m_right.read(context);
    if (detail::bothPlain(l, r, Value::Float)) return testNumbers(e->m_op, l.asFloat(), r.asFloat());
    if (detail::bothPlain(l, r, Value::Int)) return testNumbers(e->m_op, l.asInt(), r.asInt());
    return compareOrCompute(e->m_op, l, r).toBool();
}

// Print precedence of a node by its operator code; calls are never wrapped.
int printPrecedence(int32_t op) {
    if (op == OpNone) return 0;
    if (op <= OpAppend) return 1;
    // Relies on the operator codes being numbered from loosest to tightest binding. In the text
    // table + has code 12 and * has code 15, giving 11 and 14, so a sum below a product is
    // wrapped.
    if (op <= OpDivide) return op - 1;
    if (op <= OpMember) return 16;
    return 100;
}

// The table is indexed by operator code, so its order must follow the codes exactly. A code
// outside 0 to OpCall gives an empty text.
const char* operatorText(int32_t op) {
    static const char* const texts[] = {"",   "=", "[] =", "||", "&&", "==", "!=", ">", ">=", "<",
                                        "<=", "!", "+",    "-",  "-",  "*",  "/",  "[", ".",  ""};
    return op >= 0 && op <= OpCall ? texts[op] : "";
}

void appendOperand(std::string& out, const Operand& operand, int precedence) {
    // A grouping node has code OpNone and precedence 0, so it is wrapped under any operator passed
    // here; this is how explicit parentheses come back in the text.
    const bool wrap = operand.kind == Operand::Sub && printPrecedence(operand.expr->m_op) < precedence;
    if (wrap) out += '(';
    out += operand.toText().c_str();
    if (wrap) out += ')';
}

} // namespace

// The list owns both the argument expressions and the array that holds them.
ArgumentList::~ArgumentList() {
    for (int32_t i = 0; i < count; ++i) delete items[i];
    delete[] items;
}

// The kind decides how the payload is freed; a Name owns nothing. Resetting the kind to None makes
// a second call harmless.
void Operand::clear() {
    switch (kind) {
    case PathIds: delete[] path; break;
    case Constant: delete constant; break;
    case Sub: delete expr; break;
    case Arguments: delete args; break;
    default: break;
    }
    kind = None;
    path = nullptr;
}

// Ownership passes to the target, whose old payload is freed first. The source ends as None, so
// the payload is not freed twice. The target must be a different operand, since clearing it would
// otherwise destroy what is to be moved.
void Operand::moveTo(Operand& target) {
    target.clear();
    target.kind = kind;
    target.path = path; // the widest member carries every kind's payload
    if (kind == Name) target.id = id;
    kind = None;
    path = nullptr;
}

void Operand::setName(uint32_t nameId) {
    clear();
    kind = Name;
    id = nameId;
}

// Takes over an array made with new[] and ended by NameTable::none; the walks over a path stop
// only at that mark.
void Operand::setPath(uint32_t* ids) {
    clear();
    kind = PathIds;
    path = ids;
}

// Takes over the value. As in the other setters, the old payload is freed first, so the pointer
// already held must not be passed in again.
void Operand::setConstant(Value* value) {
    clear();
    kind = Constant;
    constant = value;
}

void Operand::setExpression(Expression* e) {
    clear();
    kind = Sub;
    expr = e;
}

void Operand::setArguments(ArgumentList* list) {
    clear();
    kind = Arguments;
    args = list;
}

Value Operand::evaluate(Context& context) const {
    switch (kind) {
    case Name: return context.lookup(id);
    case PathIds: return context.lookupPath(path);
    case Constant: return *constant;
    case Sub: return expr->evaluate(context);
    default: return Value();
    }
}

// Hands out a reference without running anything. For a subexpression it returns nullValue, so
// callers check the kind before relying on it.
const Value& Operand::read(Context& context) const {
    switch (kind) {
    case Name: return context.lookup(id);
    case PathIds: return context.lookupPath(path);
    case Constant: return *constant;
    default: return Value::nullValue;
    }
}

RefString Operand::toText() const {
    switch (kind) {
    case Name: return RefString(NameTable::name(id));
    case PathIds: {
        std::string s;
        for (const uint32_t* p = path; *p != NameTable::none; ++p) {
            if (p != path) s += '.';
            s += NameTable::name(*p);
        }
        return RefString(s.c_str());
    }
    case Constant:
        if (constant->isString()) {
            std::string s = "\"";
            // A string value may give a null pointer, which must not be appended to a std::string.
            s += constant->getString() ? constant->getString() : "";
            s += '"';
            return RefString(s.c_str());
        }
        return constant->toString();
    case Sub: return expr->toText();
    default: return RefString();
    }
}

Value Expression::evaluate(Context& context) {
    // Grouping nests lone operands deeply; they take a small frame of their own.
    if (m_op == OpNone) return m_left.evaluate(context);
    if (m_op == OpCall && m_left.kind == Operand::Name && m_right.kind == Operand::Arguments)
        return evaluateCall(context);
    // A comparison or sum of names and constants reads them where they are.
    if (m_left.kind != Operand::Sub && m_right.kind != Operand::Sub && comparesOrComputes(m_op))
        return evaluateInPlace(context);
    return evaluateOperator(context);
}

Value Expression::evaluateInPlace(Context& context) {
    const Value& l = m_left.read(context);
    const Value& r = m_right.read(context);
    return compareOrCompute(m_op, l, r);
}

// If the name holds no function, null is returned before m_right is touched, so the arguments are
// not evaluated.
Value Expression::evaluateCall(Context& context) {
    // The callee is held for the length of the call: the call may overwrite its name.
    const Value& callee = context.lookup(m_left.id);
    if (!callee.isFunction()) detail::report("Error: %s is not a function\n", m_left.toText().c_str());
    Function* function = callee.getFunction();
    if (!function) return Value();
    function->addRef();
    Value result = Function::invoke(m_right.args, function, context);
    function->release();
    return result;
}

Value Expression::evaluateOperator(Context& context) {
    switch (m_op) {
    // Unary operators keep their operand on the right; the left one is not looked at.
    case OpNot: return makeBool(!m_right.evaluate(context).toBool());
    case OpNegate: return negate(m_right.evaluate(context));
    default: break;
    }

    // Both sides run before the operator looks at either. Names and constants have no
    // effects, so the side that is only storage or a member name is not read.
    const bool storage = m_op == OpAssign || m_op == OpAppend;
    const bool pureLeft = m_left.kind != Operand::Sub;
    const bool pureRight = m_right.kind != Operand::Sub;
    if (m_op == OpCall && pureLeft) {
        // The callee is held for the length of the call: the call may overwrite its name.
        const Value& callee = m_left.read(context);
        if (!callee.isFunction()) detail::report("Error: %s is not a function\n", m_left.toText().c_str());
        Function* function = callee.getFunction();
        if (m_right.kind != Operand::Arguments || !function) return Value();
        function->addRef();
        Value result = Function::invoke(m_right.args, function, context);
        function->release();
        return result;
    }
    if (m_op == OpAdd && pureRight) {
        // A name or constant on the right is read where it is.
        Value l = m_left.evaluate(context);
        // Read only after the left side has run, so its effects are seen: with (x = 2) + x the
        // right side reads 2 and the sum is 4.
        const Value& r = m_right.read(context);
        if (l.getFlags() == Value::String) return joinOnto(std::move(l), r);
        return compareOrCompute(m_op, l, r);
    }
    Value l = storage && pureLeft ? Value() : m_left.evaluate(context);
    Value r = m_op == OpMember && pureRight ? Value() : m_right.evaluate(context);

    switch (m_op) {
    case OpAssign: {
        // Resolved after the right side has run, because running it may create variables and move
        // the storage this reference points to.
        Value& target = resolve(m_left, context);
        target = r;
        return target;
    }
    case OpAppend: {
        Value& target = resolve(m_left, context);
        if (target.isArray()) {
            if (!tooLong(static_cast<size_t>(target.size()) + 1)) target.getRecord()->values.push_back(r);
        } else if (target.isNull()) {
            // Appending to null starts a one-element array. Further down, a value that is neither
            // array nor object becomes the first element: 5 with 6 appended gives [5, 6]. An
            // object that is not an array is left unchanged. In every case the result is the
            // appended value, not the array.
            if (target.setType(Value::Array)) target.getRecord()->values.push_back(r);
        } else if (!target.isObject()) {
            Value old = target;
            if (target.setType(Value::Array)) {
                target.getRecord()->values.push_back(std::move(old));
                target.getRecord()->values.push_back(r);
            }
        }
        return r;
    }
    // Both sides have already been evaluated above, so there is no short circuit: a || f() calls f
    // even when a is true.
    case OpOr: return makeBool(l.toBool() || r.toBool());
    case OpAnd: return makeBool(l.toBool() && r.toBool());
    case OpEqual:
    case OpNotEqual:
    case OpGreater:
    case OpGreaterEqual:
    case OpLess:
    case OpLessEqual:
    case OpSubtract:
    case OpMultiply:
    case OpDivide: return compareOrCompute(m_op, l, r);
    case OpAdd:
        // A string built by the left side grows where it lies.
        if (l.getFlags() == Value::String) return joinOnto(std::move(l), r);
        return compareOrCompute(m_op, l, r);
    case OpIndex:
        // Only an array with a numeric index is read by position; every other pairing looks up a
        // member by the index's text.
        if (l.isArray() && r.isNumber()) return detail::getById(l, static_cast<uint32_t>(r.toInt()));
        return l.find(r.toString());
    case OpMember:
        if (m_right.kind == Operand::Name) return memberOf(l, m_right.id);
        if (m_right.kind == Operand::PathIds) {
            const Value* v = &l;
            // Stops at the first missing name, so the result is then null.
            for (const uint32_t* p = m_right.path; *p != NameTable::none && found(*v); ++p)
                v = &memberOf(*v, *p);
            return *v;
        }
        return l;
    // Reached only when the callee is itself a subexpression; names, paths and constants were
    // handled before l was computed.
    case OpCall:
        if (!l.isFunction()) detail::report("Error: %s is not a function\n", m_left.toText().c_str());
        if (m_right.kind == Operand::Arguments)
            return Function::invoke(m_right.args, l.getFunction(), context);
        return Value();
    default: return Value();
    }
}

namespace {

// Each further name of a path below v, created (below a no-create value an intermediate
// member is only looked up).
Value& resolveBelow(Value* v, const uint32_t* ids) {
    for (const uint32_t* id = ids; *id != NameTable::none && found(*v); ++id) {
        // Looking one entry ahead stays inside the array, because the loop condition has just seen
        // that the current entry is not the end mark. For a path a.b.c, b is an intermediate name
        // and c the last.
        const bool last = id[1] == NameTable::none;
        if (v->isNoCreate() && !last)
            v = &const_cast<Value&>(memberOf(*v, *id));
        else
            v = &createIn(*v, *id);
    }
    return *v;
}

void reportCreate(const uint32_t* ids) {
    std::string s;
    for (const uint32_t* p = ids; *p != NameTable::none; ++p) {
        if (p != ids) s += '.';
        s += NameTable::name(*p);
    }
    detail::report("Error: Cannot implicitly create variable: %s\n", s.c_str());
}

} // namespace

// The first value already stands for ids[0], so the walk starts at the second name, while an error
// still prints the whole path.
Value& detail::resolvePathBelow(Value& first, const uint32_t* ids) {
    Value& v = resolveBelow(&first, ids + 1);
    if (!found(v)) reportCreate(ids);
    return v;
}

// Null indexed by a number turns into an array first. A number on anything that is still not an
// array is used as a member name through its text.
Value& detail::storageAt(Value& s, const Value& index) {
    if (!found(s)) return s;
    if (s.isNull() && index.isNumber()) s.setType(Value::Array);
    if (s.isArray() && index.isNumber()) {
        const int32_t i = index.toInt();
        // Tested before the cast below, which would turn -1 into 4294967295.
        if (i < 0) {
            detail::report("Error: Array index %d out of range\n", i);
            return mutableNull();
        }
        return detail::atId(s, static_cast<uint32_t>(i));
    }
    return s[index.toString().c_str()];
}

// Returns the storage an operand names, creating it where needed, or nullValue when there is none
// to write to.
Value& Expression::resolve(const Operand& operand, Context& context) {
    switch (operand.kind) {
    case Operand::Name: {
        // This lookup stops at a scope barrier, while reads through lookup go past it. A name that
        // exists only beyond the barrier can therefore be read, but writing it creates a new
        // variable in the innermost scope.
        Value& v = context.lookupScoped(operand.id);
        if (found(v)) return v;
        return context.assign(operand.id, Value());
    }
    case Operand::PathIds: {
        const uint32_t* ids = operand.path;
        if (ids[0] == NameTable::none) return mutableNull();
        Value& first = context.lookupScoped(ids[0]);
        if (found(first)) return detail::resolvePathBelow(first, ids);
        Value& v = context.assignPath(ids, Value());
        if (!found(v)) reportCreate(ids);
        return v;
    }
    case Operand::Sub: {
        const Expression* e = operand.expr;
        if (e->m_op == OpIndex) {
            // The index runs first: it may create variables, which would move the storage.
            const Value index = e->m_right.evaluate(context);
            return detail::storageAt(resolve(e->m_left, context), index);
        }
        if (e->m_op == OpMember) {
            Value& s = resolve(e->m_left, context);
            if (!found(s)) return s;
            if (e->m_right.kind == Operand::Name) return createIn(s, e->m_right.id);
            if (e->m_right.kind == Operand::PathIds) {
                Value& v = resolveBelow(&s, e->m_right.path);
                if (!found(v)) reportCreate(e->m_right.path);
                return v;
            }
        }
        // Other expressions, such as a sum, name no storage.
        return mutableNull();
    }
    default: return mutableNull();
    }
}

RefString Expression::toText() const {
    std::string s;
    switch (m_op) {
    case OpNone: return m_left.toText();
    case OpNot:
        s = "!";
        appendOperand(s, m_right, printPrecedence(OpNot));
        break;
    case OpIndex:
        appendOperand(s, m_left, printPrecedence(OpIndex));
        s += '[';
        s += m_right.toText().c_str();
        s += ']';
        break;
    case OpCall:
        s = m_left.toText().c_str();
        s += '(';
        if (m_right.kind == Operand::Arguments) {
            for (int32_t i = 0; i < m_right.args->count; ++i) {
                if (i) s += ',';
                s += m_right.args->items[i]->toText().c_str();
            }
        }
        s += ')';
        break;
    // Negation also lands here: with its unused left operand empty, it prints as the sign followed
    // by the right operand.
    default: {
        const int p = printPrecedence(m_op);
        appendOperand(s, m_left, p);
        s += operatorText(m_op);
        appendOperand(s, m_right, p);
        break;
    }
    }
    return RefString(s.c_str());
}

// Only the chosen branch is evaluated, unlike the operands of && and ||.
Value Conditional::evaluate(Context& context) {
    const bool test =
        comparesInPlace(m_left) ? testInPlace(m_left.expr, context) : m_left.evaluate(context).toBool();
    if (test) return m_right.evaluate(context);
    return m_else.evaluate(context);
}

// The text brings its own parentheses, so it can stand inside any other expression without more
// wrapping.
RefString Conditional::toText() const {
    std::string s = "(";
    s += m_left.toText().c_str();
    s += " ? ";
    s += m_right.toText().c_str();
    s += " : ";
    s += m_else.toText().c_str();
    s += ')';
    return RefString(s.c_str());
}

Block::~Block() {
    clearStatements();
}

// Deletes the statements the block owns and resets the counts, so the block can be filled again.
void Block::clearStatements() {
    for (int32_t i = 0; i < m_count; ++i) delete m_statements[i];
    delete[] m_statements;
    m_statements = nullptr;
    m_count = 0;
    m_capacity = 0;
}

// Takes ownership of the statement. Capacity starts at 4 and doubles when full, so the fifth
// statement moves the pointers into an array of 8.
void Block::addStatement(Expression* e) {
    if (m_count == m_capacity) {
        const int32_t capacity = m_capacity ? m_capacity * 2 : 4;
        auto* grown = new Expression*[static_cast<size_t>(capacity)];
        for (int32_t i = 0; i < m_count; ++i) grown[i] = m_statements[i];
        delete[] m_statements;
        m_statements = grown;
        m_capacity = capacity;
    }
    m_statements[m_count++] = e;
}

Value Block::runStatements(Context& context) {
    // With a single statement nothing follows that a control code would have to stop.
    if (m_count == 1) return m_statements[0]->evaluate(context);
    Value last;
    for (int32_t i = 0; i < m_count; ++i) {
        last = m_statements[i]->evaluate(context);
        // A return or halt set by a statement, however deeply nested, skips the remaining ones.
        if (context.controlCode() != ControlNone) break;
    }
    return last;
}

// The result is the object given to pushScope, or null for a block without a scope, not the value
// of the last statement. That value leaves only through the context's return value, when m_control
// is ControlReturn.
Value Block::evaluate(Context& context) {
    if (!detail::spendStep(context)) return Value();
    Value result;
    if (m_scope) {
        result.setType(Value::Object);
        // A refused push has added no scope, so leaving here without popScope keeps the levels
        // balanced; the context is already set to halt.
        if (!context.pushScope(result, m_barrier)) return Value();
    }
    Value last = runStatements(context);
    if (m_scope) context.popScope();
    // The block's own control code applies only if no statement has set one, so an inner return or
    // halt is not overwritten.
    if (m_control != ControlNone && context.controlCode() == ControlNone) {
        // Stored before setControl is called, which takes the value to keep from returnValue; for
        // other codes setControl ignores that value.
        if (m_control == ControlReturn) context.returnValue() = std::move(last);
        context.setControl(m_control, context.returnValue());
    }
    return result;
}

RefString Block::toText() const {
    std::string s = "{\n";
    for (int32_t i = 0; i < m_count; ++i) {
        s += m_statements[i]->toText().c_str();
        s += '\n';
    }
    s += '}';
    return RefString(s.c_str());
}

Value ArrayBlock::evaluate(Context& context) {
    Value result;
    result.setType(Value::Array);
    auto& values = result.getRecord()->values;
    values.reserve(static_cast<size_t>(m_count));
    // Each statement adds exactly one element, null results included, so positions match the
    // source. The array is local until it is returned, so the reference to its values stays good
    // while the elements run.
    for (int32_t i = 0; i < m_count; ++i) values.push_back(m_statements[i]->evaluate(context));
    return result;
}

RefString ArrayBlock::toText() const {
    std::string s = "[";
    for (int32_t i = 0; i < m_count; ++i) {
        if (i) s += ", ";
        s += m_statements[i]->toText().c_str();
    }
    s += ']';
    return RefString(s.c_str());
}

} // namespace script
