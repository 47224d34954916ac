// The compiler of the compiled form: the syntax tree of a body or program turned into Code
// nodes, with each node's shortcuts worked out once.

#include "compiled_local.h"

#include "internal.h"
#include <script/nametable.h>

#include <algorithm>
#include <typeinfo>

namespace script::detail {

namespace {

bool readable(const Code* c) {
    return c->kind == Kind::Const || c->kind == Kind::Name || c->kind == Kind::Param || c->kind == Kind::Path;
}

class Compiler {
public:
    Compiler(Compiled& out, const uint32_t* parameters, int count)
        : m_out(out), m_parameters(parameters), m_count(count) {}

    const Code* expression(Expression* e) {
        if (typeid(*e) == typeid(Conditional)) return conditional(static_cast<Conditional*>(e));
        // Blocks, array literals and any other kind of node run as they are.
        if (typeid(*e) != typeid(Expression)) return tree(e);
        switch (e->m_op) {
        case OpNone: return operand(e->m_left);
        case OpCall: return call(e);
        case OpNot:
        case OpNegate: return unary(e);
        case OpAssign: return assignment(e);
        case OpOr:
        case OpAnd:
        case OpEqual:
        case OpNotEqual:
        case OpGreater:
        case OpGreaterEqual:
        case OpLess:
        case OpLessEqual:
        case OpAdd:
        case OpSubtract:
        case OpMultiply:
        case OpDivide:
        case OpIndex: return binary(e);
        case OpMember: return member(e);
        default: return tree(e);
        }
    }

    const Code* operand(const Operand& o) {
        switch (o.kind) {
        case Operand::Name: {
            const int p = parameterIndex(o.id);
            Code& n = node(p >= 0 ? Kind::Param : Kind::Name, nullptr);
            n.id = o.id;
            n.index = p >= 0 ? static_cast<uint32_t>(p) : 0;
            n.pure = true;
            if (p >= 0) n.form = Code::FormParam;
            return &n;
        }
        case Operand::PathIds: {
            Code& n = node(Kind::Path, nullptr);
            n.path = o.path;
            n.pure = true;
            headParameter(n);
            return &n;
        }
        case Operand::Constant: return constant(o.constant);
        case Operand::Sub: return expression(o.expr);
        default: return constant(&Value::nullValue);
        }
    }

private:
    Compiled& m_out;
    const uint32_t* m_parameters;
    int m_count;

    Code& node(Kind kind, Expression* tree) {
        Code& n = m_out.nodes.emplace_back();
        n.kind = kind;
        n.tree = tree;
        if (tree) n.op = tree->m_op;
        return n;
    }

    // A node the compiled form runs through the tree's own evaluation.
    const Code* tree(Expression* e) { return &node(Kind::Tree, e); }

    const Code* conditional(Conditional* c) {
        Code& n = node(Kind::Conditional, c);
        n.a = operand(c->m_left);
        n.b = operand(c->m_right);
        n.c = operand(c->m_else);
        n.pure = n.a->pure && n.b->pure && n.c->pure;
        return &n;
    }

    // A call of a name or path; any other callee runs as a tree.
    const Code* call(Expression* e) {
        if (e->m_right.kind != Operand::Arguments ||
            (e->m_left.kind != Operand::Name && e->m_left.kind != Operand::PathIds))
            return tree(e);
        Code& n = node(Kind::Call, e);
        n.a = operand(e->m_left);
        const ArgumentList* list = e->m_right.args;
        n.argc = list->count;
        auto items = std::make_unique<const Code*[]>(static_cast<size_t>(std::max(list->count, 1)));
        n.pureArgs = true;
        for (int32_t i = 0; i < list->count; ++i) {
            items[i] = expression(list->items[i]);
            n.pureArgs = n.pureArgs && items[i]->pure;
        }
        n.args = items.get();
        m_out.lists.push_back(std::move(items));
        return &n;
    }

    const Code* unary(Expression* e) {
        Code& n = node(e->m_op == OpNot ? Kind::Not : Kind::Negate, e);
        n.a = operand(e->m_right);
        n.readA = readable(n.a);
        n.pure = n.a->pure;
        return &n;
    }

    // An assignment to a parameter, a name, a path or an index; any other target stays a
    // tree's assignment.
    const Code* assignment(Expression* e) {
        Code& n = node(Kind::AssignTree, e);
        n.b = operand(e->m_right);
        if (e->m_left.kind == Operand::Name) {
            n.id = e->m_left.id;
            const int p = parameterIndex(n.id);
            if (p >= 0) {
                n.kind = Kind::AssignParam;
                n.index = static_cast<uint32_t>(p);
            } else {
                n.kind = Kind::AssignName;
            }
        } else if (e->m_left.kind == Operand::PathIds) {
            n.path = e->m_left.path;
            headParameter(n);
        } else if (e->m_left.kind == Operand::Sub) {
            n.a = operand(e->m_left);
            if (n.a->kind == Kind::Index) n.kind = Kind::AssignIndex;
        }
        return &n;
    }

    // The logical, comparison and arithmetic operators, and the index.
    const Code* binary(Expression* e) {
        Code& n = node(e->m_op == OpIndex ? Kind::Index : Kind::Binary, e);
        n.a = operand(e->m_left);
        n.b = operand(e->m_right);
        n.readA = readable(n.a);
        n.readB = readable(n.b);
        n.pure = n.a->pure && n.b->pure;
        n.arith =
            n.kind == Kind::Binary && n.op >= OpAdd && (n.readA || n.a->arith) && (n.readB || n.b->arith);
        n.readBoth = n.kind == Kind::Binary && n.readA && n.readB;
        n.readTest = n.readBoth && n.op >= OpEqual && n.op <= OpLessEqual;
        if (n.arith) n.form = Code::FormArith;
        if (n.kind == Kind::Binary && !n.readA && n.b->kind == Kind::Call) chain(n);
        return &n;
    }

    // A member by name or path; any other right side runs as a tree.
    const Code* member(Expression* e) {
        if (e->m_right.kind != Operand::Name && e->m_right.kind != Operand::PathIds) return tree(e);
        Code& n = node(Kind::Member, e);
        n.a = operand(e->m_left);
        n.readA = readable(n.a);
        n.pure = n.a->pure;
        if (e->m_right.kind == Operand::Name)
            n.id = e->m_right.id;
        else
            n.path = e->m_right.path;
        return &n;
    }

    const Code* constant(const Value* v) {
        Code& n = node(Kind::Const, nullptr);
        n.constant = v;
        n.pure = true;
        if (v->getFlags() == Value::Float) {
            n.form = Code::FormNumber;
            n.number = v->plainFloat();
        }
        return &n;
    }

    // A binary operator whose left operand is evaluated and whose right one is a call joins
    // the run its left operand ends, or starts one. The left operand was the last node to
    // join that run.
    void chain(Code& n) {
        const Code* a = n.a;
        std::vector<const Code*>* links = a->links;
        if ((a->kind != Kind::Binary && a->kind != Kind::Chain) || !links || a->linkCount != links->size())
            links = &m_out.chains.emplace_back();
        links->push_back(&n);
        n.links = links;
        n.linkCount = static_cast<uint32_t>(links->size());
        // A run of more than one is taken whole; its operators below the top are reached only
        // through it.
        if (n.linkCount > 1) n.kind = Kind::Chain;
    }

    // A path whose first name is a parameter starts from the parameter's slot.
    void headParameter(Code& n) const {
        if (!n.path || n.path[0] == NameTable::none) return;
        const int p = parameterIndex(n.path[0]);
        if (p < 0) return;
        n.headParam = true;
        n.index = static_cast<uint32_t>(p);
    }

    int parameterIndex(uint32_t id) const {
        for (int i = 0; i < m_count; ++i)
            if (m_parameters[i] == id) return i;
        return -1;
    }
};

} // namespace

void CompiledDeleter::operator()(Compiled* code) const {
    delete code;
}

CompiledCode compile(Expression* const* statements, int count, const uint32_t* parameters,
                     int parameterCount) {
    CompiledCode out(new Compiled);
    Compiler compiler(*out, parameters, parameterCount);
    out->statements.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) out->statements.push_back(compiler.expression(statements[i]));
    return out;
}

} // namespace script::detail
