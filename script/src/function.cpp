/*
 * Holds a script function as a block of statements with parameter ids, and runs it as a tree until
 * the run count has it compiled. A script call enters by invoke, which evaluates the arguments in
 * the caller's context, pushes them as a scope and pops it after the body. The method call instead
 * starts from up to two ready values and a root value made for them. Both spend a step before
 * evaluate, which counts the run and picks the form.
 */
#include <script/function.h>

#include "compiled_local.h"
#include "internal.h"

#include <script/context.h>
#include <script/nametable.h>

#include <algorithm>
#include <new>
#include <string>

namespace script {

Function::Function(Block* body, int parameterCount, const uint32_t* parameterIds) {
    setParameters(parameterCount, parameterIds);
    if (body) {
        m_statements = body->m_statements;
        m_count = body->m_count;
        m_control = body->m_control;
        // The statements are taken over, not copied: the body loses its pointer and count before
        // clearStatements, which would otherwise reach them. The body itself stays the caller's to
        // free.
        body->m_statements = nullptr;
        body->m_count = 0;
        body->clearStatements();
    }
}

Function::Function(Expression* expression, int parameterCount, const char* const* parameterNames) {
    std::vector<uint32_t> ids;
    for (int i = 0; i < parameterCount; ++i) ids.push_back(NameTable::intern(parameterNames[i]));
    setParameters(parameterCount, ids.data());
    if (expression) addStatement(expression);
    m_control = ControlReturn;
}

Function::~Function() {
    delete[] m_parameters;
}

void Function::setParameters(int count, const uint32_t* ids) {
    delete[] m_parameters;
    m_parameters = nullptr;
    m_parameterCount = std::max(count, 0);
    if (m_parameterCount) {
        m_parameters = new uint32_t[static_cast<size_t>(m_parameterCount)];
        std::copy(ids, ids + m_parameterCount, m_parameters);
    }
}

Value Function::evaluate(Context& context) {
    // With compileAfter at 2 the first run counts 1 and walks the tree; the second compiles. Once
    // m_code is set, runs are no longer counted.
    if (m_code || detail::compileNow(m_runs)) {
        detail::Runner::compileBody(*this);
        return detail::Runner::runFunction(*this, context);
    }
    return evaluateTree(context);
}

Value Function::evaluateTree(Context& context) {
    if (!detail::spendStep(context)) return Value();
    Value last = m_count == 1 ? m_statements[0]->evaluate(context) : runStatements(context);
    return detail::bodyResult(m_control, context, std::move(last));
}

Value Function::invoke(const ArgumentList* arguments, Function* function, Context& context) {
    if (!function || !detail::spendStep(context)) return Value();
    // Arguments beyond the parameters are not evaluated, and parameters beyond the arguments get
    // no member here.
    const int n = arguments ? std::min<int>(arguments->count, function->m_parameterCount) : 0;
    bool pushed;
    if (n <= maxArguments) {
        // Only the values in use are made.
        alignas(Value) unsigned char room[maxArguments * sizeof(Value)];
        auto* values = reinterpret_cast<Value*>(room);
        // Evaluated before the push, so an argument named like a parameter still reads the
        // caller's variable.
        for (int i = 0; i < n; ++i) new (&values[i]) Value(arguments->items[i]->evaluate(context));
        pushed = context.pushMembers(function->m_parameters, values, n);
        for (int i = 0; i < n; ++i) values[i].~Value();
    } else {
        Value scope;
        for (int i = 0; i < n; ++i) {
            Value argument = arguments->items[i]->evaluate(context);
            scope[function->m_parameters[i]] = std::move(argument);
        }
        pushed = context.pushScope(std::move(scope), false);
    }
    // popScope is skipped because no scope was pushed.
    if (!pushed) return Value();
    Value result = function->evaluate(context);
    context.popScope();
    return result;
}

void Function::bindArguments(Value& scope, const Value& a, const Value& b) const {
    if (m_parameterCount > 0) scope[m_parameters[0]] = a;
    if (m_parameterCount > 1) scope[m_parameters[1]] = b;
}

Value Function::call(const Value& a, const Value& b) {
    Value root;
    bindArguments(root, a, b);
    if (Context* kept = Context::openKept(root)) {
        // The result is taken before closeKept ends the kept context.
        Value result = detail::spendStep(*kept) ? evaluate(*kept) : Value();
        kept->closeKept();
        return result;
    }
    Context context(root);
    if (!detail::spendStep(context)) return Value();
    return evaluate(context);
}

RefString Function::toTextWithBody(bool withBody) const {
    std::string s = "function(";
    for (int i = 0; i < m_parameterCount; ++i) {
        if (i) s += ", ";
        s += NameTable::name(m_parameters[i]);
    }
    s += ')';
    if (withBody) s += Block::toText().c_str();
    return RefString(s.c_str());
}

CFunction::CFunction(const Callback& callback) : m_callback(callback) {
    const uint32_t x = NameTable::intern("x");
    setParameters(1, &x);
}

// Reads the argument back from the scope by its one parameter's name, x; the result is always
// null.
Value CFunction::evaluate(Context& context) {
    static const uint32_t x = NameTable::intern("x");
    const char* text = context.lookup(x).getString();
    if (m_callback) m_callback(text);
    return Value();
}

} // namespace script
