#pragma once

// Syntax tree of the script language. Each node evaluates to a new Value against a Context;
// the left side of an assignment is resolved to the storage it writes into.

#include <base/refstring.h>
#include <script/value.h>

#include <cstdint>

namespace script {

class Context;
class Expression;

enum Operator : int32_t {
    OpNone = 0,
    OpAssign = 1,
    OpAppend = 2,
    OpOr = 3,
    OpAnd = 4,
    OpEqual = 5,
    OpNotEqual = 6,
    OpGreater = 7,
    OpGreaterEqual = 8,
    OpLess = 9,
    OpLessEqual = 10,
    OpNot = 11,
    OpAdd = 12,
    OpSubtract = 13,
    OpNegate = 14,
    OpMultiply = 15,
    OpDivide = 16,
    OpIndex = 17,
    OpMember = 18,
    OpCall = 19,
};

// Control codes of blocks and of the context.
enum Control : int32_t {
    ControlNone = 0,
    ControlReturn = 1,
    ControlBreak = 2,
    ControlContinue = 3,
    ControlHalt = 4
};

struct ArgumentList {
    int32_t count = 0;
    Expression** items = nullptr; // owned
    ~ArgumentList();
};

// One side of an operator node. The payload is owned by the node.
struct Operand {
    enum Kind : int32_t { None = 0, Name = 1, PathIds = 2, Constant = 3, Sub = 4, Arguments = 5 };
    int32_t kind = None;
    union {
        uint32_t id;
        uint32_t* path; // ids ended by NameTable::none
        Value* constant;
        Expression* expr;
        ArgumentList* args;
    };
    Operand() : path(nullptr) {}
    Operand(const Operand&) = delete;
    Operand& operator=(const Operand&) = delete;
    ~Operand() { clear(); }
    void clear();
    // Hands the payload to another operand, leaving this one empty.
    void moveTo(Operand& target);
    void setName(uint32_t nameId);
    void setPath(uint32_t* ids);
    void setConstant(Value* value);
    void setExpression(Expression* e);
    void setArguments(ArgumentList* list);

    Value evaluate(Context& context) const;
    // Where a name, path or constant operand reads from (null for the other kinds).
    const Value& read(Context& context) const;
    RefString toText() const;
};

class Expression {
public:
    Expression() = default;
    explicit Expression(int32_t op) : m_op(op) {}
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;
    virtual ~Expression() = default;
    virtual Value evaluate(Context& context);
    virtual RefString toText() const;

    // Storage that an assignment to the operand writes into; nullValue when there is none.
    static Value& resolve(const Operand& operand, Context& context);

    Operand m_left;
    Operand m_right;
    int32_t m_op = OpNone;

private:
    [[gnu::noinline]] Value evaluateOperator(Context& context);
    [[gnu::noinline]] Value evaluateInPlace(Context& context);
    // A call of a named function with an argument list.
    [[gnu::noinline]] Value evaluateCall(Context& context);
};

class Conditional : public Expression {
public:
    Value evaluate(Context& context) override;
    RefString toText() const override;

    Operand m_else;
};

class Block : public Expression {
public:
    Block() = default;
    ~Block() override;
    Value evaluate(Context& context) override;
    RefString toText() const override;

    // Runs the statements without pushing a scope; returns the last value.
    Value runStatements(Context& context);
    void addStatement(Expression* e);
    void clearStatements();

    Expression** m_statements = nullptr; // owned
    int32_t m_count = 0;
    bool m_scope = false;
    bool m_barrier = false;
    int32_t m_control = ControlNone;

private:
    int32_t m_capacity = 0;
};

class ArrayBlock : public Block {
public:
    Value evaluate(Context& context) override;
    RefString toText() const override;
};

} // namespace script
