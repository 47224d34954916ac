// Parser of the script language: works on the zero-terminated text with a cursor, building
// operator trees with a precedence stack.

#include "parser.h"

#include "internal.h"
#include <script/function.h>
#include <script/nametable.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

namespace script {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void skipBlanks(const char*& cur) {
    while (isBlank(*cur)) ++cur;
}

} // namespace

int numberLength(const char* s) {
    const char* p = s;
    if (*p == '-') ++p;
    if (!isDigit(*p)) return 0;
    while (isDigit(*p)) ++p;
    if (*p == '.' && isDigit(p[1])) {
        ++p;
        while (isDigit(*p)) ++p;
    }
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (isDigit(*e)) {
            while (isDigit(*e)) ++e;
            p = e;
        }
    }
    return static_cast<int>(p - s);
}

namespace {

Value* newValue() {
    return new Value;
}

} // namespace

int skipSpaceAndComments(const char*& cur) {
    const char* start = cur;
    for (;;) {
        if (isBlank(*cur)) {
            ++cur;
        } else if (cur[0] == '/' && cur[1] == '/') {
            while (*cur && *cur != '\n') ++cur;
        } else if (cur[0] == '/' && cur[1] == '*') {
            cur += 2;
            while (*cur && !(cur[0] == '*' && cur[1] == '/')) ++cur;
            if (*cur) cur += 2;
        } else {
            break;
        }
    }
    return static_cast<int>(cur - start);
}

int identifierLength(const char* cur) {
    if (!isNameStart(*cur)) return 0;
    int n = 1;
    while (isNameChar(cur[n])) ++n;
    return n;
}

bool matchKeyword(const char*& cur, const char* word) {
    const size_t n = strlen(word);
    if (strncmp(cur, word, n) != 0 || isNameChar(cur[n])) return false;
    cur += n;
    return true;
}

uint32_t* parseNamePath(const char*& cur, int* count) {
    const int first = identifierLength(cur);
    if (!first) return nullptr;
    std::vector<uint32_t> ids;
    ids.push_back(NameTable::intern(cur, static_cast<size_t>(first)));
    cur += first;
    while (*cur == '.') {
        ++cur;
        const int n = identifierLength(cur);
        if (n) {
            ids.push_back(NameTable::intern(cur, static_cast<size_t>(n)));
            cur += n;
        }
    }
    if (count) *count = static_cast<int>(ids.size());
    auto* out = new uint32_t[ids.size() + 1];
    std::copy(ids.begin(), ids.end(), out);
    out[ids.size()] = NameTable::none;
    return out;
}

int scanInfixOperator(const char* cur, int* length) {
    struct Form {
        const char* text;
        int code;
    };
    static const Form forms[] = {
        {"!=", OpNotEqual},     {"&&", OpAnd},       {"*", OpMultiply}, {"+", OpAdd},    {"-", OpSubtract},
        {"/", OpDivide},        {"<=", OpLessEqual}, {"<", OpLess},     {"==", OpEqual}, {"=", OpAssign},
        {">=", OpGreaterEqual}, {">", OpGreater},    {"||", OpOr}};
    for (const Form& f : forms) {
        const size_t n = strlen(f.text);
        if (strncmp(cur, f.text, n) == 0) {
            if (length) *length = static_cast<int>(n);
            return f.code;
        }
    }
    return 0;
}

int scanUnaryOperator(const char* cur) {
    if (*cur == '-') return OpNegate;
    if (*cur == '!' && cur[1] != '=') return OpNot;
    return 0;
}

bool matchAppend(const char*& cur) {
    const char* p = cur;
    if (*p != '[') return false;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != ']') return false;
    ++p;
    skipBlanks(p);
    if (*p != '=') return false;
    cur = p + 1;
    return true;
}

Value* parsePrimary(const char*& cur) {
    const char c = *cur;
    if (c == '"' || c == '\'') {
        std::string text;
        const char* p = cur + 1;
        while (*p && *p != c) {
            if (*p != '\\') {
                text += *p++;
                continue;
            }
            const char next = p[1];
            if (next == 'n')
                text += '\n';
            else if (next == 't')
                text += '\t';
            else if (next == '\\')
                text += '\\';
            else {
                // Kept as written; the closing quote and the text's end are never taken in.
                text += '\\';
                if (next && next != c) text += next;
                p += next && next != c ? 2 : 1;
                continue;
            }
            p += 2;
        }
        if (!*p) return nullptr;
        cur = p + 1;
        Value* v = newValue();
        *v = text.c_str();
        return v;
    }
    if (c == '(') {
        const char* p = cur + 1;
        float components[4];
        int n = 0;
        for (;;) {
            skipBlanks(p);
            const int length = numberLength(p);
            if (!length) return nullptr;
            components[n++] = detail::parseFloat(p, static_cast<size_t>(length));
            p += length;
            skipBlanks(p);
            if (*p == ')') {
                if (n < 2) return nullptr;
                break;
            }
            if (*p != ',') return nullptr;
            ++p;
            if (n == 4) {
                if (*p != ')') return nullptr;
                break;
            }
            if (n >= 2) {
                const char* q = p;
                skipBlanks(q);
                if (*q == ')') {
                    p = q;
                    break;
                }
            }
        }
        cur = p + 1;
        Value* v = newValue();
        if (n == 2)
            v->set(components[0], components[1]);
        else if (n == 3)
            v->set(components[0], components[1], components[2]);
        else
            v->set(components[0], components[1], components[2], components[3]);
        return v;
    }
    if ((c == '0' && cur[1] == 'x') || c == '#') {
        const char* p = cur + (c == '#' ? 1 : 2);
        if (hexDigit(*p) < 0) return nullptr;
        uint32_t n = 0;
        for (; hexDigit(*p) >= 0; ++p) n = (n << 4) | static_cast<uint32_t>(hexDigit(*p));
        cur = p;
        Value* v = newValue();
        *v = static_cast<unsigned>(n);
        return v;
    }
    if (c == '-' || isDigit(c)) {
        const int length = numberLength(cur);
        if (!length) return nullptr;
        Value* v = newValue();
        *v = detail::parseFloat(cur, static_cast<size_t>(length));
        cur += length;
        return v;
    }
    const char* p = cur;
    if (matchKeyword(p, "true") || matchKeyword(p, "True")) {
        cur = p;
        Value* v = newValue();
        *v = true;
        return v;
    }
    if (matchKeyword(p, "false") || matchKeyword(p, "False")) {
        cur = p;
        Value* v = newValue();
        *v = false;
        return v;
    }
    return nullptr;
}

// --- the parser proper

void Parser::error(const char* what, const char* at) {
    int line = 0;
    if (at > m_first) {
        for (const char* p = m_first + 1; p < at; ++p) line += *p == '\n';
    }
    printf("Error: %s on line %d\n", what, line);
    ++m_errors;
}

int Parser::lineOf(const char* at) const {
    int line = 0;
    if (at > m_first) {
        for (const char* p = m_first + 1; p < at; ++p) line += *p == '\n';
    }
    return line;
}

bool Parser::enter(const char* at) {
    if (m_depth >= maxDepth) {
        error("Nesting too deep", at);
        return false;
    }
    ++m_depth;
    return true;
}

namespace {

enum Expect {
    ExpOperand = 1,
    ExpUnary = 2,
    ExpLiteral = 4,
    ExpBlock = 8,
    ExpAssign = 16,
    ExpFunction = 32,
    ExpPostfix = 64,
    ExpArray = 128,
};

} // namespace

// State of one expression being built.
struct Parser::Tree {
    Parser& parser;
    Expression* root = nullptr;
    Expression* stack[stackRoom];
    int top = 0;
    int operators = 0;

    explicit Tree(Parser& p) : parser(p) {}
    ~Tree() {
        delete root;
        parser.m_depth -= operators;
    }
    Expression* take() {
        Expression* r = root;
        root = nullptr;
        return r;
    }

    // The operand slot the next operand goes into, or null when it is taken.
    Operand* operandSlot() {
        if (!root) {
            root = new Expression(OpNone);
            stack[top++] = root;
            return &root->m_left;
        }
        Operand& slot = stack[top - 1]->m_right;
        return slot.kind == Operand::None ? &slot : nullptr;
    }

    bool countOperator(const char* at) {
        if (parser.m_depth >= maxDepth) {
            parser.error("Too many operators", at);
            return false;
        }
        ++parser.m_depth;
        ++operators;
        return true;
    }

    // Places an operator node by its binding strength; the node is deleted on failure.
    bool push(Expression* node, int precedence, const char* at) {
        if (!countOperator(at)) {
            delete node;
            return false;
        }
        Expression* t = top ? stack[top - 1] : nullptr;
        if (t && t == root && top == 1 && t->m_op == OpNone && typeid(*t) == typeid(Expression)) {
            t->m_left.moveTo(node->m_left);
            delete t;
            root = node;
            stack[0] = node;
            return true;
        }
        int i = top - 1;
        while (i >= 0 && stack[i]->m_op >= precedence) --i;
        if (i + 2 > stackRoom) {
            parser.error("Expression too complex", at);
            delete node;
            return false;
        }
        if (i >= 0) {
            Expression* n = stack[i];
            n->m_right.moveTo(node->m_left);
            n->m_right.setExpression(node);
        } else {
            if (root) node->m_left.setExpression(root);
            root = node;
        }
        top = i + 1;
        stack[top++] = node;
        return true;
    }

    bool pushUnary(Expression* node, const char* at) {
        if (!countOperator(at)) {
            delete node;
            return false;
        }
        if (top >= stackRoom) {
            parser.error("Expression too complex", at);
            delete node;
            return false;
        }
        if (!root) {
            root = node;
        } else {
            Operand& slot = stack[top - 1]->m_right;
            if (slot.kind != Operand::None) {
                delete node;
                return false;
            }
            slot.setExpression(node);
        }
        stack[top++] = node;
        return true;
    }
};

Expression* Parser::parseExpression(const char*& cur, bool assignments, bool arrayAtStart) {
    const char* start = cur;
    Tree tree(*this);
    int expect =
        ExpUnary | ExpLiteral | ExpBlock | (assignments ? ExpAssign : 0) | (arrayAtStart ? ExpArray : 0);
    const auto fail = [&](const char* message, const char* at) -> Expression* {
        if (message) error(message, at);
        cur = start;
        return nullptr;
    };

    for (;;) {
        skipBlanks(cur);
        const char c = *cur;
        if (!c || strchr("]}),:;", c) || (c == '/' && (cur[1] == '/' || cur[1] == '*'))) break;

        if (expect & ExpLiteral) {
            const char* at = cur;
            if (Value* literal = parsePrimary(cur)) {
                Operand* slot = tree.operandSlot();
                if (!slot) {
                    delete literal;
                    cur = at;
                    break;
                }
                slot->setConstant(literal);
                expect = ExpOperand;
                continue;
            }
            if ((expect & ExpFunction) && matchKeyword(cur, "function")) {
                Function* f = parseFunction(cur);
                if (!f) return fail(nullptr, cur);
                auto* v = new Value;
                *v = f;
                Operand* slot = tree.operandSlot();
                if (!slot) {
                    delete v;
                    return fail(nullptr, cur);
                }
                slot->setConstant(v);
                expect = 0;
                continue;
            }
            int count = 0;
            if (uint32_t* path = parseNamePath(cur, &count)) {
                Operand* slot = tree.operandSlot();
                if (!slot) {
                    delete[] path;
                    cur = at;
                    break;
                }
                if (count == 1) {
                    slot->setName(path[0]);
                    delete[] path;
                } else {
                    slot->setPath(path);
                }
                expect = ExpOperand | ExpPostfix | (expect & (ExpAssign | ExpArray));
                continue;
            }
        }

        if (expect & ExpAssign) {
            const char* at = cur;
            if (matchAppend(cur)) {
                if (expect & ExpOperand) {
                    if (!tree.push(new Expression(OpAppend), OpAppend, at)) return fail(nullptr, at);
                    expect = ExpUnary | ExpLiteral | ExpBlock | ExpFunction | ExpArray | (expect & ExpAssign);
                    continue;
                }
                cur = at;
                if (!tree.root) return fail("Unexpected operator", at);
            }
        }

        if (expect & ExpPostfix) {
            const char* at = cur;
            if (c == '.') {
                ++cur;
                int count = 0;
                uint32_t* path = parseNamePath(cur, &count);
                if (!path) return fail("Expected variable name", cur);
                auto* node = new Expression(OpMember);
                if (count == 1) {
                    node->m_right.setName(path[0]);
                    delete[] path;
                } else {
                    node->m_right.setPath(path);
                }
                if (!tree.push(node, OpIndex, at)) return fail(nullptr, at);
                continue;
            }
            if (c == '[') {
                ++cur;
                if (!enter(cur)) return fail(nullptr, cur);
                Expression* index = parseExpression(cur, false, false);
                leave();
                if (!index) return fail("Invalid subtext", cur);
                skipBlanks(cur);
                if (*cur != ']') {
                    delete index;
                    return fail("Expected ']'", cur);
                }
                ++cur;
                auto* node = new Expression(OpIndex);
                node->m_right.setExpression(index);
                if (!tree.push(node, OpIndex, at)) return fail(nullptr, at);
                continue;
            }
            if (c == '(') {
                ++cur;
                if (!enter(cur)) return fail(nullptr, cur);
                auto* list = new ArgumentList;
                list->items = new Expression*[maxArguments];
                skipBlanks(cur);
                if (*cur == ')') {
                    ++cur;
                } else {
                    for (;;) {
                        Expression* argument = parseExpression(cur, false, true);
                        if (!argument) {
                            delete list;
                            leave();
                            return fail("-", cur);
                        }
                        list->items[list->count++] = argument;
                        skipBlanks(cur);
                        if (*cur == ',') {
                            ++cur;
                            skipBlanks(cur);
                        }
                        if (*cur == ')') {
                            ++cur;
                            break;
                        }
                        if (list->count == maxArguments) break;
                    }
                }
                leave();
                auto* node = new Expression(OpCall);
                node->m_right.setArguments(list);
                if (!tree.push(node, OpCall, at)) return fail(nullptr, at);
                expect &= ~ExpAssign;
                continue;
            }
        }

        if ((expect & ExpBlock) && c == '{') {
            const bool barrier = tree.top && tree.stack[tree.top - 1]->m_op == OpAssign;
            Operand* slot = tree.operandSlot();
            if (!slot) break;
            Block* block = parseStatements(cur, true, false, true);
            if (!block) return fail(nullptr, cur);
            block->m_barrier = barrier;
            slot->setExpression(block);
            expect = 0;
            continue;
        }

        if ((expect & ExpArray) && c == '[') {
            Operand* slot = tree.operandSlot();
            if (!slot) break;
            ++cur;
            if (!enter(cur)) return fail(nullptr, cur);
            auto* array = new ArrayBlock;
            array->m_scope = true;
            slot->setExpression(array);
            skipSpaceAndComments(cur);
            if (*cur == ']') {
                ++cur;
            } else {
                for (;;) {
                    Expression* element = parseExpression(cur, false, true);
                    if (!element) {
                        leave();
                        return fail("Expected expression", cur);
                    }
                    array->addStatement(element);
                    skipSpaceAndComments(cur);
                    if (*cur == ',') {
                        ++cur;
                        skipSpaceAndComments(cur);
                        if (*cur == ']') {
                            ++cur;
                            break;
                        }
                        continue;
                    }
                    if (*cur == ']') {
                        ++cur;
                        break;
                    }
                    leave();
                    return fail("Expected ]", cur);
                }
            }
            leave();
            expect = ExpOperand;
            continue;
        }

        if (c == '(') {
            Operand* slot = tree.operandSlot();
            if (!slot) break;
            ++cur;
            if (!enter(cur)) return fail(nullptr, cur);
            Expression* inner = parseExpression(cur, assignments, false);
            leave();
            if (!inner) return fail("-", cur);
            skipBlanks(cur);
            if (*cur != ')') {
                delete inner;
                return fail("Missing ')'", cur);
            }
            ++cur;
            slot->setExpression(inner);
            expect = ExpOperand;
            continue;
        }

        if ((expect & ExpOperand) && c == '?') {
            const char* at = cur;
            ++cur;
            if (!enter(cur)) return fail(nullptr, cur);
            Expression* then = parseExpression(cur, false, true);
            if (!then) {
                leave();
                return fail("Unexpected ?", cur);
            }
            skipBlanks(cur);
            if (*cur != ':') {
                delete then;
                leave();
                return fail("Expected a ':'", cur);
            }
            ++cur;
            Expression* otherwise = parseExpression(cur, false, false);
            leave();
            if (!otherwise) {
                delete then;
                return fail("Expected expression", cur);
            }
            auto* node = new Conditional;
            node->m_right.setExpression(then);
            node->m_else.setExpression(otherwise);
            if (!tree.push(node, OpAssign, at)) return fail(nullptr, at);
            expect = 0;
            continue;
        }

        if (expect & ExpUnary) {
            const int unary = c == '-' ? OpNegate : c == '!' && cur[1] != '=' ? OpNot : 0;
            if (unary) {
                const char* at = cur;
                ++cur;
                if (!tree.pushUnary(new Expression(unary), at)) return fail(nullptr, at);
                expect = ExpLiteral;
                continue;
            }
        }

        int length = 0;
        const int op = scanInfixOperator(cur, &length);
        if (!op) break;
        if (op == OpAssign && !(expect & ExpAssign)) return fail("Unexpected '='", cur);
        if (!(expect & ExpOperand)) return fail("Unexpected operator", cur);
        const char* at = cur;
        cur += length;
        if (!tree.push(new Expression(op), op, at)) return fail(nullptr, at);
        if (op == OpAssign)
            expect = ExpUnary | ExpLiteral | ExpBlock | ExpFunction | ExpArray | (expect & ExpAssign);
        else if (op == OpAdd || op == OpMultiply)
            expect = ExpUnary | ExpLiteral | ExpArray;
        else
            expect = ExpUnary | ExpLiteral;
    }
    return tree.take();
}

Block* Parser::parseStatements(const char*& cur, bool assignments, bool keywords, bool braces) {
    const char* start = cur;
    skipSpaceAndComments(cur);
    if (braces) {
        if (*cur != '{') {
            cur = start;
            return nullptr;
        }
        ++cur;
        if (!enter(cur)) {
            cur = start;
            return nullptr;
        }
    }
    auto* block = new Block;
    block->m_scope = true;
    int control = ControlNone;
    bool returned = false;
    for (;;) {
        skipSpaceAndComments(cur);
        if (!*cur || *cur == '}') break;
        if (*cur == ';') {
            ++cur;
            continue;
        }
        if (keywords && control == ControlNone) {
            if (matchKeyword(cur, "continue"))
                control = ControlContinue;
            else if (matchKeyword(cur, "return"))
                control = ControlReturn;
            else if (matchKeyword(cur, "break"))
                control = ControlBreak;
            else if (matchKeyword(cur, "halt"))
                control = ControlHalt;
            if (control != ControlNone) continue;
        }
        Expression* e = parseExpression(cur, assignments, false);
        if (!e) break;
        if (control == ControlNone || (control == ControlReturn && !returned)) {
            block->addStatement(e);
            returned = control == ControlReturn;
        } else {
            delete e;
        }
    }
    if (braces) {
        leave();
        if (*cur != '}') {
            delete block;
            error("Missing '}'", cur);
            cur = start;
            return nullptr;
        }
        ++cur;
    }
    block->m_control = control;
    return block;
}

Function* Parser::parseFunction(const char*& cur) {
    const char* after = cur;
    const auto fail = [&](const char* message) -> Function* {
        printf("Error: %s\n", message);
        ++m_errors;
        cur = after;
        return nullptr;
    };
    while (*cur == ' ' || *cur == '\t') ++cur;
    if (*cur != '(') return fail("Function expects parameter list");
    ++cur;
    std::vector<uint32_t> parameters;
    skipBlanks(cur);
    if (*cur != ')') {
        for (;;) {
            skipBlanks(cur);
            const int n = identifierLength(cur);
            if (!n) return fail("Expected parameter name");
            if (parameters.size() == maxParameters) return fail("Function has too many arguments");
            parameters.push_back(NameTable::intern(cur, static_cast<size_t>(n)));
            cur += n;
            skipBlanks(cur);
            if (*cur == ',') {
                ++cur;
                skipBlanks(cur);
                if (*cur == ')') break;
                continue;
            }
            if (*cur == ')') break;
            return fail("Expected ')'");
        }
    }
    ++cur;
    skipBlanks(cur);
    if (!enter(cur)) {
        cur = after;
        return nullptr;
    }
    Block* body = parseStatements(cur, true, true, true);
    leave();
    if (!body) return fail("Expected block");
    auto* f = new Function(body, static_cast<int>(parameters.size()), parameters.data());
    delete body;
    return f;
}

} // namespace script
