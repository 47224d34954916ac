#pragma once

// Compiled script functions and native functions offered by the program.

#include <base/delegate.h>
#include <script/expression.h>

#include <cstdint>
#include <memory>

namespace script {

namespace detail {
struct Compiled;
struct Runner;
// Frees a body's or program's compiled form, a type of the library's own.
struct CompiledDeleter {
    void operator()(Compiled* code) const;
};
using CompiledCode = std::unique_ptr<Compiled, CompiledDeleter>;
} // namespace detail

class Function : protected Block {
public:
    // The most arguments a call has: the parser ends a call's list after its eighth, and the
    // text after it is not read ("Script stops at unexpected text"). A call evaluates its
    // arguments on the stack.
    static constexpr int maxArguments = 8;

    Function() = default;
    // The statements are taken over from the block, which is left empty.
    Function(Block* body, int parameterCount, const uint32_t* parameterIds);
    // A function of one expression returning its value.
    Function(Expression* expression, int parameterCount, const char* const* parameterNames);
    ~Function() override;

    Value evaluate(Context& context) override;
    RefString toText() const override { return toTextWithBody(true); }
    virtual RefString toTextWithBody(bool withBody) const;

    // A call from a script: arguments evaluated in the caller's context into a new scope.
    static Value invoke(const ArgumentList* arguments, Function* function, Context& context);
    // A call from the program, in a context of its own holding only the two arguments.
    Value call(const Value& a = Value(), const Value& b = Value());
    void bindArguments(Value& scope, const Value& a, const Value& b) const;

    int parameterCount() const { return m_parameterCount; }
    uint32_t parameter(int i) const { return m_parameters[i]; }
    const uint32_t* parameters() const { return m_parameters; }
    int32_t controlCode() const { return m_control; }
    int32_t statementCount() const { return m_count; }

    void addRef() { ++m_refs; }
    // Deletes the function when the last holder lets go.
    void release() {
        if (--m_refs <= 0) delete this;
    }
    int32_t refCount() const { return m_refs; }

protected:
    int32_t m_parameterCount = 0;
    uint32_t* m_parameters = nullptr; // owned
    int32_t m_refs = 0;

    void setParameters(int count, const uint32_t* ids);

private:
    friend struct detail::Runner;
    // The body's compiled form, made at its second run (most functions of dialogues run once).
    detail::CompiledCode m_code;
    int32_t m_runs = 0;
    Value evaluateTree(Context& context);
};

// A native function of one parameter "x", given the text of its argument.
class CFunction : public Function {
public:
    using Callback = Delegate<void(const char*)>;
    explicit CFunction(const Callback& callback);
    Value evaluate(Context& context) override;

private:
    Callback m_callback;
};

} // namespace script
