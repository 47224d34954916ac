// Parser of the script language: works on the zero-terminated text with a cursor, building
// operator trees with a precedence stack.
//
// Sections, each opening with a "// ---" line:
//   the scanners: blanks, names, numbers and operators
//   literals
//   the parser proper: reports and nesting
//   the operator tree of an expression
//   the rules of an expression
//   statements and function literals

#include "parser.h"

#include "internal.h"
#include "report_local.h"
#include <script/function.h>
#include <script/nametable.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

// --- the scanners: blanks, names, numbers and operators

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

// Length of the number at s, 0 when there is none. A dot or an exponent counts only with a digit
// behind it: "-1.5e3" gives 6, while "1.x" and "2e" give 1.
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

int skipSpaceAndComments(const char*& cur) {
    const char* start = cur;
    for (;;) {
        if (isBlank(*cur)) {
            ++cur;
        } else if (cur[0] == '/' && cur[1] == '/') {
            while (*cur && *cur != '\n') ++cur;
        } else if (cur[0] == '/' && cur[1] == '*') {
            // Past both opening characters first, so the star of the opener cannot also serve as
            // part of the closer.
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

// Matches a whole word: "return" does not match at "returned". The cursor moves only on a match,
// so callers can try one word after another.
bool matchKeyword(const char*& cur, const char* word) {
    const size_t n = strlen(word);
    if (strncmp(cur, word, n) != 0 || isNameChar(cur[n])) return false;
    cur += n;
    return true;
}

// Reads names joined by dots into ids ended by NameTable::none, which count leaves out. A dot with
// no name behind it is passed over, so "a..b" gives a and b; without a first name the result is
// null and the cursor stays.
std::unique_ptr<uint32_t[]> parseNamePath(const char*& cur, int* count) {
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
    auto out = std::make_unique_for_overwrite<uint32_t[]>(ids.size() + 1);
    std::copy(ids.begin(), ids.end(), out.get());
    out[ids.size()] = NameTable::none;
    return out;
}

int scanInfixOperator(const char* cur, int* length) {
    struct Form {
        const char* text;
        int code;
    };
    // The first form that fits wins, so "<=" must stand before "<", ">=" before ">" and "=="
    // before "=".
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

// --- literals

namespace {

// A text in the quote character c at cur; a backslash before n, t or itself is an escape.
std::unique_ptr<Value> parseQuoted(const char*& cur, char c) {
    std::string text;
    // The cursor moves once the closing quote is found; an unclosed text gives null and leaves it
    // where it was.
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
            // For "\q" both characters are kept. Before the closing quote only the backslash is
            // taken, so the next turn of the loop sees the quote and ends the text.
            if (next && next != c) text += next;
            p += next && next != c ? 2 : 1;
            continue;
        }
        p += 2;
    }
    if (!*p) return nullptr;
    cur = p + 1;
    auto v = std::make_unique<Value>();
    *v = text.c_str();
    return v;
}

// Two to four numbers in brackets, a vector.
std::unique_ptr<Value> parseVector(const char*& cur) {
    // The cursor stays on the bracket until a vector is certain, because on null the same text is
    // read again by parseGroup: "(a)" and "(5)" end there.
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
        // The fourth number must be the last, which keeps n inside components; a comma may follow
        // it if the bracket comes right behind.
        if (n == 4) {
            if (*p != ')') return nullptr;
            break;
        }
        if (n >= 2) {
            // A comma before the bracket is allowed after two or three numbers: "(1, 2, )" is a
            // vector of two.
            const char* q = p;
            skipBlanks(q);
            if (*q == ')') {
                p = q;
                break;
            }
        }
    }
    cur = p + 1;
    auto v = std::make_unique<Value>();
    if (n == 2)
        v->set(components[0], components[1]);
    else if (n == 3)
        v->set(components[0], components[1], components[2]);
    else
        v->set(components[0], components[1], components[2], components[3]);
    return v;
}

// "0x" or '#' and hex digits.
std::unique_ptr<Value> parseHex(const char*& cur, char c) {
    const char* p = cur + (c == '#' ? 1 : 2);
    if (hexDigit(*p) < 0) return nullptr;
    uint32_t n = 0;
    // Beyond eight digits the high ones are shifted out: 0x123456789 gives 0x23456789.
    for (; hexDigit(*p) >= 0; ++p) n = (n << 4) | static_cast<uint32_t>(hexDigit(*p));
    cur = p;
    auto v = std::make_unique<Value>();
    *v = static_cast<unsigned>(n);
    return v;
}

} // namespace

// Reads one literal, or gives null with the cursor where it was, so parseOperand can go on to
// names.
std::unique_ptr<Value> parsePrimary(const char*& cur) {
    const char c = *cur;
    if (c == '"' || c == '\'') return parseQuoted(cur, c);
    if (c == '(') return parseVector(cur);
    if ((c == '0' && cur[1] == 'x') || c == '#') return parseHex(cur, c);
    if (c == '-' || isDigit(c)) {
        const int length = numberLength(cur);
        if (!length) return nullptr;
        auto v = std::make_unique<Value>();
        *v = detail::parseFloat(cur, static_cast<size_t>(length));
        cur += length;
        return v;
    }
    const char* p = cur;
    if (matchKeyword(p, "true") || matchKeyword(p, "True")) {
        cur = p;
        auto v = std::make_unique<Value>();
        *v = true;
        return v;
    }
    if (matchKeyword(p, "false") || matchKeyword(p, "False")) {
        cur = p;
        auto v = std::make_unique<Value>();
        *v = false;
        return v;
    }
    return nullptr;
}

// --- the parser proper: reports and nesting

void Parser::error(const char* what, const char* at) {
    int line = 0;
    if (at > m_first) {
        for (const char* p = m_first + 1; p < at; ++p) line += *p == '\n';
    }
    say("Error: %s on line %d\n", what, line);
    ++m_errors;
}

void Parser::say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (m_messages)
        m_messages->push_back(detail::formatLine(format, args));
    else
        detail::vreport(format, args);
    va_end(args);
}

int Parser::lineOf(const char* at) const {
    int line = 0;
    if (at > m_first) {
        for (const char* p = m_first + 1; p < at; ++p) line += *p == '\n';
    }
    return line;
}

// Each success must be matched by one leave; a refusal takes no level and has already been
// reported. The depth is shared with the operators that Tree counts, so long expressions and deep
// nesting draw on one limit.
bool Parser::enter(const char* at) {
    if (m_depth >= maxDepth) {
        error("Nesting too deep", at);
        return false;
    }
    ++m_depth;
    return true;
}

namespace {

// What may come next in an expression, as bits. parseExpression tests them to choose a rule, and a
// rule that reads something sets or keeps them for the next turn.
enum Expect {
    // An operand has just been read: an infix operator, "?" or "[] =" may follow.
    ExpOperand = 1,
    ExpUnary = 2,
    ExpLiteral = 4,
    ExpBlock = 8,
    ExpAssign = 16,
    ExpFunction = 32,
    // Set after a name, not after a literal or a group, so "a(1)" is a call and "5[0]" is not an
    // index.
    ExpPostfix = 64,
    ExpArray = 128,
};

} // namespace

// --- the operator tree of an expression

// The operator tree of one expression being built. The root owns the nodes; the stack lists
// the open nodes from the root down.
struct Parser::Tree {
    Parser& parser;
    std::unique_ptr<Expression> root;
    // Borrowed pointers into the tree. An entry is the right operand of the one below it, and new
    // operands go into the right side of the top entry.
    Expression* stack[stackRoom];
    int top = 0;
    // Depth units taken from the parser, given back by the destructor on every way out.
    int operators = 0;

    explicit Tree(Parser& p) : parser(p) {}
    ~Tree() { parser.m_depth -= operators; }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // The operand slot the next operand goes into, or null when it is taken.
    Operand* operandSlot() {
        if (!root) {
            // The first operand waits on the left of an OpNone node until push learns the
            // operator.
            root = std::make_unique<Expression>(OpNone);
            stack[top++] = root.get();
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
        // Each operator can make the tree one level deeper, so it counts against maxDepth like a
        // bracket does.
        ++parser.m_depth;
        ++operators;
        return true;
    }

    // Places an operator node by its binding strength.
    bool push(std::unique_ptr<Expression> node, int precedence, const char* at) {
        if (!countOperator(at)) return false;
        Expression* t = top ? stack[top - 1] : nullptr;
        // The waiting OpNone node gives its operand to the new node and is dropped. The typeid
        // test keeps a derived node, such as a Conditional, from being taken for it.
        if (t && t == root.get() && top == 1 && t->m_op == OpNone && typeid(*t) == typeid(Expression)) {
            t->m_left.moveTo(node->m_left);
            root = std::move(node);
            stack[0] = root.get();
            return true;
        }
        // The op codes double as binding strength, and an equal one is closed too, so "a - b - c"
        // groups from the left. In "a < b + c" the "<" stays open, and "+" takes b as its left
        // side and becomes the right side of "<"; in "a + b < c" the whole sum becomes the left
        // side of "<".
        int i = top - 1;
        while (i >= 0 && stack[i]->m_op >= precedence) --i;
        if (i + 2 > stackRoom) {
            parser.error("Expression too complex", at);
            return false;
        }
        Expression* placed = node.get();
        if (i >= 0) {
            Expression* n = stack[i];
            // The old right side must move out before the new node takes its place.
            n->m_right.moveTo(placed->m_left);
            n->m_right.setExpression(node.release());
        } else {
            if (root) placed->m_left.setExpression(root.release());
            root = std::move(node);
        }
        // Entries above i are closed: they stay in the tree but take no more operands.
        top = i + 1;
        stack[top++] = placed;
        return true;
    }

    // A prefix operator has nothing on its left to take, so no open node is closed: it goes into
    // the empty right side of the top node and waits there for its own operand.
    bool pushUnary(std::unique_ptr<Expression> node, const char* at) {
        if (!countOperator(at)) return false;
        if (top >= stackRoom) {
            parser.error("Expression too complex", at);
            return false;
        }
        Expression* placed = node.get();
        if (!root) {
            root = std::move(node);
        } else {
            Operand& slot = stack[top - 1]->m_right;
            if (slot.kind != Operand::None) return false;
            slot.setExpression(node.release());
        }
        stack[top++] = placed;
        return true;
    }
};

// One expression being read: the cursor, where it started, the tree and what may come next.
struct Parser::Scan {
    // The caller's own cursor, so every move is seen outside; fail puts it back to start.
    const char*& cur;
    const char* start;
    Tree tree;
    int expect;
    bool assignments;
};

// --- the rules of an expression

Parser::Step Parser::fail(Scan& s, const char* message, const char* at) {
    // A null message adds no report; it is passed after enter or parseFunction, for example, which
    // report for themselves.
    if (message) error(message, at);
    s.cur = s.start;
    return Step::Fail;
}

// Reads one expression by trying the rules in a fixed order on each turn, until one answers Stop
// or a closing character comes. Null means a failure, with the cursor back at its start, or that
// there was nothing to read.
std::unique_ptr<Expression> Parser::parseExpression(const char*& cur, bool assignments, bool arrayAtStart) {
    Scan s{cur, cur, Tree(*this),
           ExpUnary | ExpLiteral | ExpBlock | (assignments ? ExpAssign : 0) | (arrayAtStart ? ExpArray : 0),
           assignments};
    for (;;) {
        skipBlanks(cur);
        const char c = *cur;
        // The closers are left for the caller to check; ":" is one of them so that the first
        // branch of a conditional ends there.
        if (!c || strchr("]}),:;", c) || (c == '/' && (cur[1] == '/' || cur[1] == '*'))) break;
        Step step = Step::None;
        // Literals go first, so "(1, 2)" becomes a vector before parseGroup can see it and "-5" a
        // constant before parseUnary does.
        if (s.expect & ExpLiteral) step = parseOperand(s);
        if (step == Step::None && (s.expect & ExpAssign)) step = parseAppend(s);
        // Before the array rule, since a name can leave both bits set and "[" after a name is an
        // index.
        if (step == Step::None && (s.expect & ExpPostfix)) {
            if (c == '.')
                step = parseMember(s);
            else if (c == '[')
                step = parseIndex(s);
            else if (c == '(')
                step = parseCall(s);
        }
        if (step == Step::None && (s.expect & ExpBlock) && c == '{') step = parseBlockOperand(s);
        if (step == Step::None && (s.expect & ExpArray) && c == '[') step = parseArray(s);
        if (step == Step::None && c == '(') step = parseGroup(s);
        if (step == Step::None && (s.expect & ExpOperand) && c == '?') step = parseConditional(s);
        if (step == Step::None && (s.expect & ExpUnary)) step = parseUnary(s);
        // A minus after an operand arrives here as subtraction, because reading the operand
        // cleared ExpUnary.
        if (step == Step::None) step = parseInfix(s);
        if (step == Step::Next) continue;
        if (step == Step::Fail) return nullptr;
        break;
    }
    // On Stop the tree built so far is the result, and the cursor stays on the text no rule could
    // use.
    return std::move(s.tree.root);
}

// A literal, a function literal or a name (a dotted path).
Parser::Step Parser::parseOperand(Scan& s) {
    const char*& cur = s.cur;
    const char* at = cur;
    if (std::unique_ptr<Value> literal = parsePrimary(cur)) {
        Operand* slot = s.tree.operandSlot();
        if (!slot) {
            cur = at;
            return Step::Stop;
        }
        slot->setConstant(literal.release());
        s.expect = ExpOperand;
        return Step::Next;
    }
    // The word starts a literal only right after "=" or "[] ="; elsewhere it is read as an
    // ordinary name.
    if ((s.expect & ExpFunction) && matchKeyword(cur, "function")) {
        std::unique_ptr<Function> f = parseFunction(cur);
        if (!f) return fail(s, nullptr, cur);
        auto v = std::make_unique<Value>();
        *v = f.release();
        Operand* slot = s.tree.operandSlot();
        if (!slot) return fail(s, nullptr, cur);
        slot->setConstant(v.release());
        s.expect = 0;
        return Step::Next;
    }
    int count = 0;
    if (std::unique_ptr<uint32_t[]> path = parseNamePath(cur, &count)) {
        Operand* slot = s.tree.operandSlot();
        if (!slot) {
            cur = at;
            return Step::Stop;
        }
        if (count == 1)
            slot->setName(path[0]);
        else
            slot->setPath(path.release());
        // A name keeps ExpAssign but cannot bring it back: in "a + b = c" the "+" has cleared it
        // and the "=" is refused.
        s.expect = ExpOperand | ExpPostfix | (s.expect & (ExpAssign | ExpArray));
        return Step::Next;
    }
    return Step::None;
}

// "[] =", appending to an array.
Parser::Step Parser::parseAppend(Scan& s) {
    const char*& cur = s.cur;
    const char* at = cur;
    if (!matchAppend(cur)) return Step::None;
    if (s.expect & ExpOperand) {
        if (!s.tree.push(std::make_unique<Expression>(OpAppend), OpAppend, at)) return fail(s, nullptr, at);
        s.expect = ExpUnary | ExpLiteral | ExpBlock | ExpFunction | ExpArray | (s.expect & ExpAssign);
        return Step::Next;
    }
    cur = at;
    // At the start of an expression there is no array to append to; further in, the bracket is
    // left for the later rules.
    if (!s.tree.root) return fail(s, "Unexpected operator", at);
    return Step::None;
}

// ".name" after an operand.
Parser::Step Parser::parseMember(Scan& s) {
    const char*& cur = s.cur;
    const char* at = cur;
    ++cur;
    int count = 0;
    // Takes all the dotted names at once, so ".b.c" after an index makes one node.
    std::unique_ptr<uint32_t[]> path = parseNamePath(cur, &count);
    if (!path) return fail(s, "Expected variable name", cur);
    auto node = std::make_unique<Expression>(OpMember);
    if (count == 1)
        node->m_right.setName(path[0]);
    else
        node->m_right.setPath(path.release());
    // Placed with OpIndex's strength, not OpMember's, so in "a[0].b" the index node is closed and
    // becomes the left side.
    if (!s.tree.push(std::move(node), OpIndex, at)) return fail(s, nullptr, at);
    return Step::Next;
}

// "[index]" after an operand.
Parser::Step Parser::parseIndex(Scan& s) {
    const char*& cur = s.cur;
    const char* at = cur;
    ++cur;
    if (!enter(cur)) return fail(s, nullptr, cur);
    // No assignment inside the brackets. Empty brackets give null as well and are reported here.
    std::unique_ptr<Expression> index = parseExpression(cur, false, false);
    // Before the checks, so that each way out below has given the level back.
    leave();
    if (!index) return fail(s, "Invalid subtext", cur);
    skipBlanks(cur);
    if (*cur != ']') return fail(s, "Expected ']'", cur);
    ++cur;
    auto node = std::make_unique<Expression>(OpIndex);
    node->m_right.setExpression(index.release());
    if (!s.tree.push(std::move(node), OpIndex, at)) return fail(s, nullptr, at);
    return Step::Next;
}

// "(arguments)" after an operand.
Parser::Step Parser::parseCall(Scan& s) {
    const char*& cur = s.cur;
    const char* at = cur;
    ++cur;
    if (!enter(cur)) return fail(s, nullptr, cur);
    auto list = std::make_unique<ArgumentList>();
    // Full room from the start; the count cannot pass it because the loop ends at maxArguments.
    list->items = new Expression*[maxArguments];
    skipBlanks(cur);
    if (*cur == ')') {
        ++cur;
    } else {
        for (;;) {
            std::unique_ptr<Expression> argument = parseExpression(cur, false, true);
            if (!argument) {
                leave();
                return fail(s, "-", cur);
            }
            list->items[list->count++] = argument.release();
            skipBlanks(cur);
            // The comma is optional: "f(a b)" reads like "f(a, b)", and one before the closing
            // bracket is allowed.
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
    auto node = std::make_unique<Expression>(OpCall);
    node->m_right.setArguments(list.release());
    if (!s.tree.push(std::move(node), OpCall, at)) return fail(s, nullptr, at);
    // A call's result cannot be assigned to, so "f() = 1" is refused.
    s.expect &= ~ExpAssign;
    return Step::Next;
}

// "{ statements }" as an operand.
Parser::Step Parser::parseBlockOperand(Scan& s) {
    // True for the block in "a = { }", where the open node is the assignment.
    const bool barrier = s.tree.top && s.tree.stack[s.tree.top - 1]->m_op == OpAssign;
    Operand* slot = s.tree.operandSlot();
    if (!slot) return Step::Stop;
    // Control words are off here, so "return" in such a block is read as a name.
    std::unique_ptr<Block> block = parseStatements(s.cur, true, false, true);
    if (!block) return fail(s, nullptr, s.cur);
    block->m_barrier = barrier;
    slot->setExpression(block.release());
    s.expect = 0;
    return Step::Next;
}

// "[elements]" as an operand.
Parser::Step Parser::parseArray(Scan& s) {
    const char*& cur = s.cur;
    Operand* slot = s.tree.operandSlot();
    if (!slot) return Step::Stop;
    ++cur;
    if (!enter(cur)) return fail(s, nullptr, cur);
    auto array = std::make_unique<ArrayBlock>();
    array->m_scope = true;
    skipSpaceAndComments(cur);
    if (*cur == ']') {
        ++cur;
    } else {
        for (;;) {
            std::unique_ptr<Expression> element = parseExpression(cur, false, true);
            if (!element) {
                leave();
                return fail(s, "Expected expression", cur);
            }
            array->addStatement(element.release());
            skipSpaceAndComments(cur);
            if (*cur == ',') {
                ++cur;
                skipSpaceAndComments(cur);
                // A comma may end the list, as in "[1, 2, ]", but unlike call arguments two
                // elements need one between them.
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
            return fail(s, "Expected ]", cur);
        }
    }
    leave();
    slot->setExpression(array.release());
    s.expect = ExpOperand;
    return Step::Next;
}

// "(expression)".
Parser::Step Parser::parseGroup(Scan& s) {
    const char*& cur = s.cur;
    Operand* slot = s.tree.operandSlot();
    if (!slot) return Step::Stop;
    ++cur;
    if (!enter(cur)) return fail(s, nullptr, cur);
    std::unique_ptr<Expression> inner = parseExpression(cur, s.assignments, false);
    leave();
    if (!inner) return fail(s, "-", cur);
    skipBlanks(cur);
    if (*cur != ')') return fail(s, "Missing ')'", cur);
    ++cur;
    slot->setExpression(inner.release());
    s.expect = ExpOperand;
    return Step::Next;
}

// "? then : otherwise" after an operand.
Parser::Step Parser::parseConditional(Scan& s) {
    const char*& cur = s.cur;
    const char* at = cur;
    ++cur;
    if (!enter(cur)) return fail(s, nullptr, cur);
    std::unique_ptr<Expression> then = parseExpression(cur, false, true);
    if (!then) {
        leave();
        return fail(s, "Unexpected ?", cur);
    }
    skipBlanks(cur);
    if (*cur != ':') {
        leave();
        return fail(s, "Expected a ':'", cur);
    }
    ++cur;
    // Reads a following conditional whole, so "a ? b : c ? d : e" nests in the second branch.
    std::unique_ptr<Expression> otherwise = parseExpression(cur, false, false);
    leave();
    if (!otherwise) return fail(s, "Expected expression", cur);
    auto node = std::make_unique<Conditional>();
    // m_left stays empty for push, which moves the condition into it.
    node->m_right.setExpression(then.release());
    node->m_else.setExpression(otherwise.release());
    if (!s.tree.push(std::move(node), OpAssign, at)) return fail(s, nullptr, at);
    s.expect = 0;
    return Step::Next;
}

// "-" or "!" before an operand.
Parser::Step Parser::parseUnary(Scan& s) {
    const char*& cur = s.cur;
    const char c = *cur;
    const int unary = c == '-' ? OpNegate : c == '!' && cur[1] != '=' ? OpNot : 0;
    if (!unary) return Step::None;
    const char* at = cur;
    ++cur;
    if (!s.tree.pushUnary(std::make_unique<Expression>(unary), at)) return fail(s, nullptr, at);
    // No second prefix sign: "--a" is refused, while "- -5" works because "-5" is a literal.
    s.expect = ExpLiteral;
    return Step::Next;
}

// An operator between two operands; anything else ends the expression.
Parser::Step Parser::parseInfix(Scan& s) {
    const char*& cur = s.cur;
    int length = 0;
    const int op = scanInfixOperator(cur, &length);
    if (!op) return Step::Stop;
    if (op == OpAssign && !(s.expect & ExpAssign)) return fail(s, "Unexpected '='", cur);
    if (!(s.expect & ExpOperand)) return fail(s, "Unexpected operator", cur);
    const char* at = cur;
    cur += length;
    if (!s.tree.push(std::make_unique<Expression>(op), op, at)) return fail(s, nullptr, at);
    // Blocks and functions may follow "=" but not the other infix operators; arrays may also
    // follow "+" and "*", the operators that join and repeat them.
    if (op == OpAssign)
        s.expect = ExpUnary | ExpLiteral | ExpBlock | ExpFunction | ExpArray | (s.expect & ExpAssign);
    else if (op == OpAdd || op == OpMultiply)
        s.expect = ExpUnary | ExpLiteral | ExpArray;
    else
        s.expect = ExpUnary | ExpLiteral;
    return Step::Next;
}

// --- statements and function literals

std::unique_ptr<Block> Parser::parseStatements(const char*& cur, bool assignments, bool keywords,
                                               bool braces) {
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
    auto block = std::make_unique<Block>();
    block->m_scope = true;
    int control = ControlNone;
    bool returned = false;
    for (;;) {
        skipSpaceAndComments(cur);
        // A "}" ends the list without braces too, and is then left unread.
        if (!*cur || *cur == '}') break;
        if (*cur == ';') {
            ++cur;
            continue;
        }
        // Only the first control word counts; after it these words are read as names.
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
        // Statements need no separator: in "a b" the first expression stops at b, and the next
        // turn starts there.
        std::unique_ptr<Expression> e = parseExpression(cur, assignments, false);
        // Null covers both a failed expression and text that starts none, such as ")". With
        // braces, the test for "}" below then reports it.
        if (!e) break;
        // After a control word only the value of a return is kept.
        if (control == ControlNone || (control == ControlReturn && !returned)) {
            block->addStatement(e.release());
            returned = control == ControlReturn;
        }
    }
    if (braces) {
        leave();
        if (*cur != '}') {
            error("Missing '}'", cur);
            cur = start;
            return nullptr;
        }
        ++cur;
    }
    block->m_control = control;
    return block;
}

std::unique_ptr<Function> Parser::parseFunction(const char*& cur) {
    // Just past the word "function"; every failure puts the cursor back here.
    const char* after = cur;
    const auto fail = [&](const char* message) -> std::unique_ptr<Function> {
        say("Error: %s\n", message);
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
    // enter has reported already, so fail is not used. The braces of the body take a second level
    // in parseStatements.
    if (!enter(cur)) {
        cur = after;
        return nullptr;
    }
    std::unique_ptr<Block> body = parseStatements(cur, true, true, true);
    leave();
    if (!body) return fail("Expected block");
    // Function takes the statements out of body; the emptied block is freed here.
    return std::make_unique<Function>(body.get(), static_cast<int>(parameters.size()), parameters.data());
}

} // namespace script
