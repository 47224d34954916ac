// The language end to end: console lines, precedence, functions, scripts, error lines and
// limits.

#include "driver.h"
#include "support/capture.h"

#include <script/nametable.h>
#include <script/script.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

using namespace script;
using scripttest::Console;
using scripttest::runScript;

namespace {

// The two overloads call each other: an operand may hold a subexpression, and an expression is
// made of operands. This declaration lets the operand overload come first.
std::string shape(const Expression* e);

// Gives the text of one operand and goes back to the expression overload for whatever is nested in
// it. Names are looked up by id, while paths and constants use their own text, so "a.b.c" stays
// one dotted word and is not shown as two "." operators.
std::string shape(const Operand& o) {
    switch (o.kind) {
    case Operand::Name: return NameTable::name(o.id);
    case Operand::PathIds: return o.toText().c_str();
    case Operand::Constant: return o.toText().c_str();
    case Operand::Sub: return shape(o.expr);
    // Arguments are joined by bare commas and the call around them adds the parentheses. Both "f(a
    // b)" and "f(a, b)" therefore come out as "f(a,b)", and a ninth argument the parser dropped is
    // missing from the text.
    case Operand::Arguments: {
        std::string s;
        for (int i = 0; i < o.args->count; ++i) s += (i ? "," : "") + shape(o.args->items[i]);
        return s;
    }
    // Other kinds add nothing, so an operand that is not there leaves a gap between the marks
    // instead of stopping the walk.
    default: return "";
    }
}

// The tree fully parenthesised.
std::string shape(const Expression* e) {
    // This test has to come before the switch on m_op: a conditional has a third operand, m_else,
    // which the cases for plain operators would leave out.
    if (auto* c = dynamic_cast<const Conditional*>(e))
        return "(" + shape(c->m_left) + "?" + shape(c->m_right) + ":" + shape(c->m_else) + ")";
    // Blocks are not taken apart; they show the text they give of themselves.
    if (dynamic_cast<const Block*>(e)) return e->toText().c_str();
    // Indexed by m_op, so the entries must keep the order of the operator constants; a new
    // operator needs its entry at the same place. "-" stands here twice because negation and
    // subtraction are separate operators. The entries for index and call are not read, as those
    // two have cases of their own below.
    static const char* const ops[] = {"",   "=", "[]=", "||", "&&", "==", "!=", ">", ">=", "<",
                                      "<=", "!", "+",   "-",  "-",  "*",  "/",  "[", ".",  "("};
    // OpNone wraps a single operand and adds no parentheses, so "a" stays "a". Unary operators
    // keep their operand in m_right, not in m_left.
    switch (e->m_op) {
    case OpNone: return shape(e->m_left);
    case OpNot:
    case OpNegate: return std::string("(") + ops[e->m_op] + shape(e->m_right) + ")";
    case OpIndex: return "(" + shape(e->m_left) + "[" + shape(e->m_right) + "])";
    // A call gets no parentheses around it, which makes visible what it binds to: "f(1) + 2" gives
    // "(f(1)+2)", but "a[0](1)" gives "(a[0(1)])", where the call belongs to the 0 inside the
    // index.
    case OpCall: return shape(e->m_left) + "(" + shape(e->m_right) + ")";
    default: return "(" + shape(e->m_left) + ops[e->m_op] + shape(e->m_right) + ")";
    }
}

// compileExpression returns null for text it refuses, shown with the same marker the console uses.
// The pointer owns the tree while its shape is built.
std::string shapeOf(const char* text) {
    std::unique_ptr<Expression> e(compileExpression(text));
    return e ? shape(e.get()) : "<invalid>";
}

} // namespace

// All lines run on one console, so the table is a session: a line may read what an earlier one
// assigned, and moving or removing a line can change the results after it.
TEST(Language, ConsoleLines) {
    struct Case {
        const char* line;
        const char* value;
    };
    // Several results follow from the grouping that Precedence checks. "\"x\" + 1 - 1" is "x" + (1
    // - 1), hence "x0"; "!1 + -1" is !(1 + -1), hence true; "3 - 1 - 1" is 1 because minus groups
    // to the left. An array does not equal even itself, so "a == a" is false. Dividing plain
    // numbers by zero gives inf, but hexadecimal ones give null.
    const Case cases[] = {
        {"1 + 2", "3"},
        {"0x8 * 0x3 / 0x2", "0x8"},
        {"\"x\" + 1 - 1", "x0"},
        {"!1 + -1", "true"},
        {"x = \"a\"", "a"},
        {"-x * 3", "null"},
        {"5 + \"a\"", "5a"},
        {"\"a\" + 5", "a5"},
        {"\"5\" == 5", "true"},
        {"null == 0", "true"},
        {"a = [1]", "[1]"},
        {"a == a", "false"},
        {"(1,2) >= (3,4)", "true"},
        {"(1,2) < (3,4)", "false"},
        {"(1,2) > (3,4)", "false"},
        {"(1,2,3) * (2,2)", "(2, 4, 0)"},
        {"(1, 2) + 1", "(2, 3)"},
        {"#ff", "0xff"},
        {"#ff == 0xff", "true"},
        {"-true", "-1"},
        {"y []= 1", "1"},
        {"y", "[1]"},
        {"1 + 2 * 3", "7"},
        {"3 - 1 - 1", "1"},
        {"l = [1, 2] * 2", "[1, 2, 1, 2]"},
        {"l = 2 * [1]", "[1, 1]"},
        {"l = [1] * 0", "[]"},
        {"l = []", "[]"},
        {"l = [1, 2,]", "[1, 2]"},
        {"l = [1, 'x', {b = 1}]", "[1, \"x\", {...}]"},
        {"(1)", "1"},
        {"'it''s'", "it"},
        {"\"a\\tb\\\\n\"", "a\tb\\n"},
        {"\"a\\qb\"", "a\\qb"},
        {"1e3 + 0.5", "1000.5"},
        {"1 / 0", "inf"},
        {"0x10 / 0x0", "null"},
        {"f = 5", "5"},
        {"f(1)", "null"},
        {"true && false || true", "true"},
        {"o = {p = (1, 2)}", "{\n  p = (1, 2)\n}"},
        {"o.p.y", "2"},
        {"o[\"p.x\"]", "1"},
        {"n = [[1, 2], [3]]", "[[...], [...]]"},
        {"n[0][1]", "2"},
        {"n[5]", "null"},
        {"s = 'abc'", "abc"},
        {"s == 'abd'", "false"},
        {"s < 'abd'", "true"},
    };
    Console console;
    for (const Case& c : cases) {
        // The output is captured but not compared here. Some lines report errors, such as calling
        // f while it holds 5, and the text of such reports is checked in ConsoleErrors.
        std::string printed;
        EXPECT_EQ(console.evalCaptured(c.line, printed), c.value) << c.line;
    }
}

// Two kinds of failure look different to the caller. Text that does not compile gives "<invalid>"
// and a message with a line number counted from 0. A call on something that is no function
// compiles, evaluates to null and names the path as it was written, without a line.
TEST(Language, ConsoleErrors) {
    Console console;
    std::string printed;
    EXPECT_EQ(console.evalCaptured("(1 + 2", printed), "<invalid>");
    EXPECT_EQ(printed, "Error: Missing ')' on line 0\n");
    EXPECT_EQ(console.evalCaptured("f(2)", printed), "null");
    EXPECT_EQ(printed, "Error: f is not a function\n");
    EXPECT_EQ(console.evalCaptured("a.b(1, 2)", printed), "null");
    EXPECT_EQ(printed, "Error: a.b is not a function\n");
}

// Compares the parsed trees only. Nothing is evaluated, so the names need not exist.
TEST(Language, Precedence) {
    struct Case {
        const char* text;
        const char* shape;
    };
    const Case cases[] = {
        {"a - b - c", "((a-b)-c)"},
        {"a - b + c", "((a-b)+c)"},
        {"a + b - c", "(a+(b-c))"},
        {"a * b / c", "(a*(b/c))"},
        {"!a + b", "(!(a+b))"},
        {"-a * b", "(-(a*b))"},
        {"!a == b", "((!a)==b)"},
        {"x = c ? 1 : 2", "((x=c)?1:2)"},
        {"a = b = c", "((a=b)=c)"},
        {"a || b && c", "(a||(b&&c))"},
        {"a == b < c", "(a==(b<c))"},
        {"1 + 2 * 3", "(1+(2*3))"},
        {"f(1).x", "(f(1).x)"},
        {"f(1) + 2", "(f(1)+2)"},
        {"a[0](1)", "(a[0(1)])"},
        {"a.b.c", "a.b.c"},
        {"a..b.", "a.b"},
        {"x []= 1 + 2", "(x[]=(1+2))"},
        {"f(a b)", "f(a,b)"},
        {"f(1,2,3,4,5,6,7,8,9)", "f(1,2,3,4,5,6,7,8)"},
        {"(1, 2)", "(1, 2)"},
        {"(1,2,3,4,)", "(1, 2, 3, 4)"},
        {"-1 - -2", "(-1--2)"},
        {"a // comment", "a"},
        {"a /* comment */ + 1", "a"},
        {"return", "return"},
    };
    for (const Case& c : cases) EXPECT_EQ(shapeOf(c.text), c.shape) << c.text;
}

// toText writes a tree back as script text, which need not be the text that was read: spacing
// goes, and parentheses that the grouping makes needless go too.
TEST(Language, TextOfTrees) {
    struct Case {
        const char* text;
        const char* form;
    };
    // "(a * b) + c" loses its parentheses while "a * (b + c)" needs them. Parentheses around a
    // lone name stay, as in "a+(b)", and array and object literals gain a pair. A function literal
    // inside an expression shows only its head, and hexadecimal numbers keep their form.
    const Case cases[] = {
        {"a * (b + c)", "a*(b+c)"},
        {"(a * b) + c", "a*b+c"},
        {"x = c ? 'y' : 2", "(x=c ? \"y\" : 2)"},
        {"!(a == b)", "!(a==b)"},
        {"f(1, a[2])", "f(1,a[2])"},
        {"x = [1, 2]", "x=([1, 2])"},
        {"a + (b)", "a+(b)"},
        {"x = {a = 1}", "x=({\na=1\n})"},
        {"x = function(a, b) { return a }", "x=function(a, b)"},
        {"l []= 0x1f", "l[] =0x1f"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Expression> e(compileExpression(c.text));
        // Must stop the test on failure, since the next line reads through the pointer.
        ASSERT_TRUE(e) << c.text;
        EXPECT_STREQ(e->toText().c_str(), c.form) << c.text;
    }
    // Unlike a literal inside an expression, a function asked for its own text shows its body. The
    // word return is not part of that text: "return b" comes out as "b".
    Function* f = compileFunctionLiteral("function(a) { b = a * 2; return b }");
    ASSERT_TRUE(f);
    EXPECT_STREQ(f->toText().c_str(), "function(a){\nb=a*2\nb\n}");
    // The test does not delete f; it puts it in a Value, whose own text is the head alone.
    Value holder;
    holder = f;
    EXPECT_STREQ(holder.toString().c_str(), "function(a)");
}

// The lines share one console and build on each other: the same call can give another result once
// a global has been assigned, as "k(1)" does before and after q is set.
TEST(Language, Functions) {
    struct Case {
        const char* line;
        const char* value;
    };
    // A body gives a value only through return: h() is null although it evaluates 5, while a bare
    // return hands back the statement before it, so r() is 7. Missing parameters are looked up as
    // ordinary names, so "k(1)" finds the global q once it exists. Surplus arguments are not
    // evaluated: "g(1, setz())" leaves z at 0. A return inside an inner block does not give the
    // function its value, so nest() is null.
    const Case cases[] = {
        {"f = function(a){ b = a * 2; return b }", "function(a)"},
        {"f(3)", "6"},
        {"b", "null"},
        {"h = function(){5}", "function()"},
        {"h()", "null"},
        {"r = function(){7; return}", "function()"},
        {"r()", "7"},
        {"fact = function(n){ return n <= 1 ? 1 : n * fact(n - 1) }", "function(n)"},
        {"fact(5)", "120"},
        {"g = function(a){ return a }", "function(a)"},
        {"z = 0", "0"},
        {"setz = function(){ z = 5 }", "function()"},
        {"g(1, setz())", "1"},
        {"z", "0"},
        {"setz()", "null"},
        {"z", "5"},
        {"k = function(a, q){ return q }", "function(a, q)"},
        {"k(1)", "null"},
        {"q = 'outer'", "outer"},
        {"k(1)", "outer"},
        {"brk = function(){ 1; break; 2 }", "function()"},
        {"brk()", "null"},
        {"nest = function(){ {return 4}; 5 }", "function()"},
        {"nest()", "null"},
        {"early = function(){ return 1; 2; 3 }", "function()"},
        {"early()", "1"},
        {"two = function(a, b){ return a + b }", "function(a, b)"},
        {"two(1 2)", "3"},
        {"two(1)(2)", "null"},
    };
    Console console;
    for (const Case& c : cases) {
        std::string printed;
        EXPECT_EQ(console.evalCaptured(c.line, printed), c.value) << c.line;
    }
}

TEST(Language, Scripts) {
    {
        Value root;
        // Assignments inside an object literal make members of that object even when an outer
        // variable has the same name: the outer a stays 1, and c is 2 + 1 = 3. A bare block,
        // checked further down, writes the outer variable instead.
        EXPECT_EQ(runScript("a = 1; o = {a = 2; c = a + 1}", root), "");
        EXPECT_EQ(root.toText(3, true, false, 0), "{ a = 1 o = { a = 2 c = 3 } }");
    }
    {
        Value root;
        // halt ends the whole script and not just the function it stands in, so the statement
        // after the call does not run. It does so without printing anything.
        EXPECT_EQ(runScript("a=1\nf=function(){halt}\nf()\nb=2", root), "");
        EXPECT_TRUE(root.has("a"));
        EXPECT_FALSE(root.has("b"));
    }
    {
        // Blocks keep their own variables; a block writes an outer variable that exists.
        Value root;
        runScript("x = 1\n{ x = 2; y = 3 }\n", root);
        EXPECT_EQ(root.get("x").toText(1, false, false, 0), "2");
        EXPECT_FALSE(root.has("y"));
    }
    {
        // Both sides of || run.
        Value root;
        // (a = 1) is already true, so an operator that stopped at the first true side would leave
        // b unset.
        runScript("(a = 1) || (b = 2)", root);
        EXPECT_TRUE(root.has("a"));
        EXPECT_TRUE(root.has("b"));
    }
    {
        Value root;
        // What an assignment does to a target of another kind. Appending to a missing name makes
        // an array and appending to 7 gives [7, 3], but appending to an object changes nothing. A
        // member assigned to the number 5 turns it into an object, and an index past the end fills
        // the gap with nulls. "a = b = c" is (a = b) = c, so only a is created.
        runScript("n []= 3\no = {}\no []= 3\nm = 7\nm []= 3\nv = 5\nv.b = 1\nl = [1]\nl[3] = 4\n"
                  "a = b = c\nw = {}\nw[\"k\"] = 2\nw[1] = 3\nfresh[2] = 1",
                  root);
        EXPECT_EQ(root.toText(3, true, false, 0),
                  "{ a = null fresh = [null, null, 1] l = [1, null, null, 4] m = [7, 3] n = [3] "
                  "o = {} v = { b = 1 } w = { 1 = 3 k = 2 } }");
    }
    {
        // A function sees its callers' variables and writes the existing ones.
        Value root;
        // count goes 0, 2, 5 because it exists when bump assigns it. local exists in no scope at
        // that moment, so it is made in the call's own scope and ends with the call.
        runScript("count = 0\nbump = function(by){ count = count + by; local = 1 }\nbump(2)\nbump(3)", root);
        EXPECT_EQ(root.get("count").toText(1, false, false, 0), "5");
        EXPECT_FALSE(root.has("local"));
    }
    {
        // A number as the root becomes an object.
        Value root;
        root = 5;
        runScript("x = 1", root);
        EXPECT_TRUE(root.isObject());
        EXPECT_TRUE(root.has("x"));
    }
    {
        // "return" outside function literals is a name; comments and semicolons separate.
        Value root;
        // The doubled semicolon at the end is an empty statement and causes no message.
        EXPECT_EQ(runScript("return = 1; /* c */ b = 2 // d\nc = 3;;", root), "");
        EXPECT_EQ(root.toText(2, true, false, 0), "{ b = 2 c = 3 return = 1 }");
    }
}

// Covers the ways a run is refused: no program, a root that is the shared null value, and a root
// bound to a C++ variable.
TEST(Language, ScriptRunFailures) {
    Script s;
    // Null text is a failure of compile itself. Text with syntax errors is not: ErrorLines expects
    // true for it.
    EXPECT_FALSE(s.compile(nullptr));
    Value root;
    EXPECT_FALSE(s.run(root));
    ASSERT_TRUE(s.compile("x = 1"));
    // Capturing starts only here, so the comparison at the end covers exactly the two refused
    // roots.
    test::captureOutput();
    // nullValue is a constant shared by the program. The cast gets it past the compiler, and run
    // has to refuse it before anything is written to it.
    EXPECT_FALSE(s.run(const_cast<Value&>(Value::nullValue)));
    Value fixed;
    int n = 3;
    // A plain number as root is turned into an object, as Scripts shows. A bound one stands for
    // the C++ variable n and cannot become an object, so the run is refused.
    fixed.bind(&n);
    EXPECT_FALSE(s.run(fixed));
    EXPECT_EQ(test::capturedOutput(), "Script Error: Invalid context\nScript Error: Invalid context\n");
}

TEST(Language, ProgramCalls) {
    // A function compiled from the program needs no return: the value of its last statement is the
    // result. With me = 2 and npc = 3, x is 5 and the call gives 10. The same body in a function
    // literal would give null.
    Function* f = compileFunction("x = me + npc; x * 2", "me", "npc", "global");
    ASSERT_TRUE(f);
    Value holder;
    holder = f;
    Value a, b;
    a = 2.0f;
    b = 3.0f;
    EXPECT_EQ(f->call(a, b).toString(), "10");
    // Text without any statement gives no function at all, so callers have to be ready for null
    // even when nothing was wrong with the text.
    EXPECT_EQ(compileFunction("", 0, nullptr), nullptr);
    EXPECT_EQ(compileFunction(nullptr, 0, nullptr), nullptr);

    // A dialogue function sees only its arguments, not the caller's variables.
    Console console;
    console.eval("secret = 1");
    Function* g = compileFunction("secret", "me", "npc", "global");
    Value hold;
    hold = g;
    EXPECT_EQ(g->call().toString(), "null");

    // Native functions get the text of their argument.
    std::string got = "none";
    CFunction::Callback callback;
    // The callback may get a null pointer, which must not be assigned to a std::string. The text
    // is copied into got, so the checks do not depend on how long the argument lives.
    callback.bind([&](const char* text) { got = text ? text : "(null)"; });
    auto* native = new CFunction(callback);
    console.root["say"] = static_cast<Function*>(native);
    // To the script, a call of this native function has the value null.
    EXPECT_EQ(console.eval("say('hi')"), "null");
    EXPECT_EQ(got, "hi");
    // Only the string argument arrived as text; for the number 5 the callback gets null and not
    // "5".
    console.eval("say(5)");
    EXPECT_EQ(got, "(null)");
}

// Syntax errors are reported while compiling, with lines counted from 0.
TEST(Language, ErrorLines) {
    struct Case {
        const char* text;
        const char* printed;
    };
    // Messages about a function's head carry no line number. One mistake can print several lines,
    // the innermost first: the open parenthesis in "x = function() { y = (1 }" also costs the
    // block its closing brace and the function its body. A stray ")" between statements is only a
    // warning, and an unclosed comment at the end says nothing.
    const Case cases[] = {
        {"x = (1", "Error: Missing ')' on line 0\n"},
        {"x = 1\ny = (2", "Error: Missing ')' on line 1\n"},
        {"x = 1\n\n\ny = [1 2]", "Error: Expected ] on line 3\n"},
        {"y = [1,,2]", "Error: Expected expression on line 0\n"},
        {"a[]", "Error: Invalid subtext on line 0\n"},
        {"a[1", "Error: Expected ']' on line 0\n"},
        {"a[1]\n.1", "Error: Expected variable name on line 1\n"},
        {"c ? : 2", "Error: Unexpected ? on line 0\n"},
        {"c ? 1 2", "Error: Expected a ':' on line 0\n"},
        {"c ? 1 :", "Error: Expected expression on line 0\n"},
        {"f(a = 1)", "Error: Unexpected '=' on line 0\nError: - on line 0\n"},
        {"x = * 2", "Error: Unexpected operator on line 0\n"},
        {"[] = 5", "Error: Unexpected operator on line 0\n"},
        {"x = { a = 1", "Error: Missing '}' on line 0\n"},
        {"x = ()", "Error: - on line 0\n"},
        {"x = (a, b)", "Error: Missing ')' on line 0\n"},
        {"x = function a", "Error: Function expects parameter list\n"},
        {"x = function(a b) {}", "Error: Expected ')'\n"},
        {"x = function(1) {}", "Error: Expected parameter name\n"},
        {"x = function(a)", "Error: Expected block\n"},
        {"x = function(a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t) {}",
         "Error: Function has too many arguments\n"},
        {"x = function() { y = (1 }",
         "Error: Missing ')' on line 0\nError: Missing '}' on line 0\nError: Expected block\n"},
        {"x = 1\ny = 2 )\nz = 3", "Warning: Script stops at unexpected text on line 1\n"},
        {"x = \"abc\\", "Warning: Script stops at unexpected text on line 0\n"},
        {"x = 1 /* open", ""},
    };
    for (const Case& c : cases) {
        test::captureOutput();
        Script s;
        // Compiling still succeeds, because the script keeps what was read before the error and
        // can be run.
        EXPECT_TRUE(s.compile(c.text));
        EXPECT_EQ(test::capturedOutput(), c.printed) << c.text;
    }
    // The statements before the error stay.
    Value root;
    // Reading stops at the faulty statement and does not pick up again at the next line, so c is
    // missing although its own line is correct.
    runScript("a = 1\nb = (2\nc = 3", root);
    EXPECT_TRUE(root.has("a"));
    EXPECT_FALSE(root.has("b"));
    EXPECT_FALSE(root.has("c"));
}

// Checks that input of any size meets a limit with a message instead of exhausting the stack or
// memory, and that the largest permitted cases still work.
TEST(Language, Limits) {
    const auto repeat = [](const char* piece, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += piece;
        return s;
    };
    struct Case {
        std::string text;
        const char* firstLine;
    };
    // The repeated pieces make the parser go deeper, or add operators, with each copy, so parsing
    // without a limit would need stack in proportion to the input. Twenty copies of a unary
    // operator followed by a binary one are already refused as too complex.
    const Case cases[] = {
        {"x = " + repeat("(", 100000) + "1", "Error: Nesting too deep on line 0\n"},
        {"x = " + repeat("[", 100000), "Error: Nesting too deep on line 0\n"},
        {"x = " + repeat("{", 100000), "Error: Nesting too deep on line 0\n"},
        {"x = " + repeat("1+", 100000) + "1", "Error: Too many operators on line 0\n"},
        {"x = " + repeat("!a + ", 20) + "1", "Error: Expression too complex on line 0\n"},
        {"x = " + repeat("-a * ", 20) + "1", "Error: Expression too complex on line 0\n"},
        {"x = " + repeat("a ? ", 100000), "Error: Nesting too deep on line 0\n"},
        {"x = " + repeat("function(){", 100000), "Error: Nesting too deep on line 0\n"},
    };
    for (const Case& c : cases) {
        test::captureOutput();
        Script s;
        s.compile(c.text.c_str());
        Value root;
        s.run(root);
        const std::string printed = test::capturedOutput();
        // Only the first line is compared, as enclosing levels may add messages of their own. With
        // no output at all, find gives npos, npos + 1 wraps to 0, and the empty text fails the
        // comparison.
        EXPECT_EQ(printed.substr(0, printed.find('\n') + 1), c.firstLine) << c.text.substr(0, 40);
        EXPECT_FALSE(root.has("x"));
    }

    // Deep but allowed nesting compiles and runs.
    Value root;
    // 200 levels lie within the limit, so the parentheses must vanish without a message and leave
    // the plain value.
    EXPECT_EQ(runScript(("x = " + repeat("(", 200) + "1" + repeat(")", 200)).c_str(), root), "");
    EXPECT_EQ(root.get("x").toString(), "1");

    Console console;
    std::string printed;
    console.eval("fact = function(n){ return n <= 1 ? 1 : n * fact(n - 1) }");
    // Each recursive call opens a scope inside the last. fact(40) would need 40 of them and is cut
    // off with null. fact(14) runs from n = 14 down to 1, exactly 14 scopes, and gives 14! =
    // 87178291200, printed as 8.71783e+10.
    EXPECT_EQ(console.evalCaptured("fact(40)", printed), "null");
    EXPECT_EQ(printed, "Error: Scopes nested too deeply (at most 14)\n");
    EXPECT_EQ(console.evalCaptured("fact(14)", printed), "8.71783e+10");
    EXPECT_EQ(printed, "");

    // The deepest trees the parser allows, evaluated in every scope there is.
    const std::string deep = "deep = function(n){ return n <= 0 ? 0 : 1 + " + repeat("(", 240) +
                             "deep(n - 1)" + repeat(")", 240) + " }";
    EXPECT_EQ(console.evalCaptured(deep.c_str(), printed), "function(n)");
    EXPECT_EQ(printed, "");
    // The calls go from n = 13 down to 0, which is 14 scopes, each evaluating an expression 240
    // parentheses deep. Every level but the last adds 1, so the result is 13. This is the case
    // that uses the most native stack, so raising either limit has to be weighed against it.
    EXPECT_EQ(console.evalCaptured("deep(13)", printed), "13");
    EXPECT_EQ(printed, "");

    // Bare blocks count towards the same 14 scopes as calls. The fifteenth ends the whole script,
    // which is why y is missing, while 14 blocks let the script go on to y.
    const std::string blocks = repeat("{", 15) + "x = 1" + repeat("}", 15) + "\ny = 2";
    Value blockRoot;
    EXPECT_EQ(runScript(blocks.c_str(), blockRoot), "Error: Scopes nested too deeply (at most 14)\n");
    EXPECT_FALSE(blockRoot.has("y"));
    Value fewer;
    EXPECT_EQ(runScript((repeat("{", 14) + "x = 1" + repeat("}", 14) + "\ny = 2").c_str(), fewer), "");
    EXPECT_TRUE(fewer.has("y"));

    struct Line {
        const char* line;
        const char* value;
        const char* printed;
    };
    // Hexadecimal numbers are 32-bit and wrap: 0x80000000 + 0x80000000 is 2^32, hence 0. Decimal
    // arithmetic does not wrap, so 2147483647 + 0 prints as 2.14748e+09. A refused index gives
    // null, prints a message and leaves the array as it was, which the line "l" confirms. An index
    // of 1e99 also gives null, but without a message.
    const Line lines[] = {
        {"0x10 / 0x0", "null", ""},
        {"h = 0x80000000", "0x80000000", ""},
        {"i = h + h", "0", ""},
        {"big = 2147483647 + 0", "2.14748e+09", ""},
        {"l = [1]", "[1]", ""},
        {"l[-1] = 5", "null", "Error: Array index -1 out of range\n"},
        {"l", "[1]", ""},
        {"l[1e9] = 1", "null", "Error: Array index 1000000000 out of range\n"},
        {"m = [1] * 1e9", "null", "Error: An array holds at most 1048576 elements\n"},
        {"l[1e99]", "null", ""},
    };
    for (const Line& l : lines) {
        EXPECT_EQ(console.evalCaptured(l.line, printed), l.value) << l.line;
        EXPECT_EQ(printed, l.printed) << l.line;
    }

    // A 300-member object.
    std::string many = "o = {";
    // The newline after each number separates the members. The first and the last are looked up
    // again below, so losing one at either end as the object grows would show.
    for (int i = 0; i < 300; ++i) many += "m" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    many += "}";
    Value big;
    EXPECT_EQ(runScript(many.c_str(), big), "");
    EXPECT_EQ(big.get("o").size(), 300u);
    EXPECT_EQ(big.find("o.m299").toString(), "299");
    EXPECT_EQ(big.find("o.m0").toString(), "0");
}

// Joins whose left side is itself a join grow that string; what they read stays as it was.
// Calls reuse the scope records of earlier calls at the same level and skip inner scopes
// that lack a name: what each call sees must not change with it.
TEST(Language, CallScopes) {
    struct Case {
        const char* script;
        const char* root;
    };
    // Some results worth tracing: b(a(b(2))) is b(a(6)) = b(7) = (7 + 1) * 2 = 16. In "seen", the
    // second call of f must not find the t of the first, so seen ends as null. With two parameters
    // of the same name the later argument wins. For objects == is true when both sides are the
    // same record, unlike arrays in ConsoleLines.
    const Case cases[] = {
        // A parameter hides a global for the functions it calls, not after the call.
        {"v = 'g'; inner = function(){ return v }; outer = function(v){ return inner() }; a = outer('p'); "
         "b = inner()",
         "{ a = \"p\" b = \"g\" inner = function() outer = function(v) v = \"g\" }"},
        // A local made after a lookup at that level is seen by the next call.
        {"seen = 0; probe = function(){ return t }; f = function(a){ seen = probe(); t = 'l'; return probe() "
         "}; "
         "r = [f(1), f(2)]",
         "{ f = function(a) probe = function() r = [\"l\", \"l\"] seen = null }"},
        // Another function's call at the same level leaves nothing behind.
        {"probe = function(){ return t }; f = function(a){ t = 'l'; return probe() }; "
         "g = function(b){ x = f(b); return probe() }; r = g(1); r2 = f(2)",
         "{ f = function(a) g = function(b) probe = function() r = null r2 = \"l\" }"},
        {"z = function(){ loc = 3; return loc }; p = function(q){ return q }; r = [p(1), z(), p(2), z(), "
         "loc]",
         "{ p = function(q) r = [1, 3, 2, 3, null] z = function() }"},
        {"a = function(x){ return x + 1 }; b = function(y){ return a(y) * 2 }; r = [b(1), a(5), b(a(b(2)))]",
         "{ a = function(x) b = function(y) r = [4, 6, 16] }"},
        {"d = function(p, p){ return p }; r = d(1, 2)", "{ d = function(p, p) r = 2 }"},
        // A record passed in stays the caller's; one kept by the callee outlives the call.
        {"keep = function(o){ o.m = 1; saved = o; return o }; h = keep({}); h2 = keep(h); same = h == h2",
         "{ h = { m = 1 } h2 = { m = 1 } keep = function(o) same = true }"},
        {"fib = function(n){ return n < 2 ? n : fib(n - 1) + fib(n - 2) }; r = fib(14)",
         "{ fib = function(n) r = 377 }"},
        // Arithmetic passed as an argument, of floats and of other values.
        {"m = function(x){ return x }; s = 'a'; i = 2; f = 0.5; "
         "r = [m(f * 3 + 1), m(i * 3 + 1), m(s + 1 + f), m(f - i / 4), m(s * 2), m(f / 0), m(f + q)]",
         "{ f = 0.5 i = 2 m = function(x) r = [2.5, 7, \"a10.5\", 0, null, inf, 0.5] s = \"a\" }"},
    };
    for (const Case& c : cases) {
        Value root;
        EXPECT_EQ(runScript(c.script, root), "") << c.script;
        EXPECT_EQ(root.toText(3, true, false, 0), c.root) << c.script;
    }
}

TEST(Language, ElementsAssignedInCalls) {
    // Calls that take arrays and objects and assign their elements, each run often enough to
    // run compiled; the records passed return to their counts.
    struct Case {
        const char* script;
        const char* root;
        const char* printed;
    };
    // Arrays are passed by reference. In the chain, a is incremented by three calls, and all three
    // places in r hold that same array, so each shows [3] and not its value at the time. Indexing
    // null makes an array, [null, 4], while indexing the number 7 makes an object with the member
    // 0. A refused index leaves the element alone and the function still returns.
    const Case cases[] = {
        {"l = [0, 0]; inc = function(l, i){ l[i] = l[i] + 1; return 0 }; "
         "r = [inc(l, 0), inc(l, 1), inc(l, 1), inc([5], 0), inc(l, 0)]",
         "{ inc = function(l, i) l = [2, 2] r = [0, 0, 0, 0, 0] }", ""},
        // A parameter passed on down a chain of calls, an array and then other values.
        {"inc = function(l, i){ l[i] = l[i] + 1; return l }; "
         "down = function(l, n){ return n < 1 ? inc(l, 0) : down(l, n - 1) }; a = [0]; "
         "r = [down(a, 3), down(a, 2), down([7], 2), down(null, 1), down(a, 0)]",
         "{ a = [3] down = function(l, n) inc = function(l, i) r = [[3], [3], [8], [1], [3]] }", ""},
        // Other arrays and other kinds of values passed at the same place, one after another.
        {"set = function(s, i, v){ s[i] = v; return s }; a = [1]; b = [2]; "
         "r = [set(a, 1, 'x'), set(b, 0, 3), set(null, 1, 4), set({}, 'k', 5), set(a, 0, b), set(7, 0, 1)]",
         "{ a = [[3], \"x\"] b = [3] r = [[[...], \"x\"], [3], [null, 4], { k = 5 }, [[...], \"x\"], { 0 = 1 "
         "}] set = function(s, i, v) }",
         ""},
        // A negative index is refused.
        {"neg = function(s, i){ s[i] = 1; return s }; r = [neg([0], -1), neg([0], -2), neg([0], 0)]",
         "{ neg = function(s, i) r = [[0], [0], [1]] }",
         "Error: Array index -1 out of range\nError: Array index -2 out of range\n"},
        // Storage that is not a parameter: a global array, and an object's member.
        {"g = [0]; o = {m = [0, 0]}; put = function(i){ g[i] = i; o.m[i] = i * 2; return i }; "
         "r = [put(0), put(1), put(2)]",
         "{ g = [0, 1, 2] o = { m = [0, 2, 4] } put = function(i) r = [0, 1, 2] }", ""},
    };
    // Taken before the first case, so a record left over by one case also makes the cases after it
    // fail; the first failure names the script to look at.
    const size_t before = Value::liveRecords();
    for (const Case& c : cases) {
        {
            // root lives in a block of its own so that it is gone before the records are counted.
            Value root;
            EXPECT_EQ(runScript(c.script, root), c.printed) << c.script;
            EXPECT_EQ(root.toText(3, true, false, 0), c.root) << c.script;
        }
        // Records that refer to each other keep their counts above zero, so they have to be
        // collected before the count can return to its start.
        Value::collectCycles();
        EXPECT_EQ(Value::liveRecords(), before) << c.script;
    }
}

TEST(Language, MembersOfParametersInCalls) {
    // Paths that start at a parameter, read and assigned in calls run often enough to run
    // compiled: objects passed, other values, the parameter left out (the name is then looked
    // up as usual) or assigned first.
    struct Case {
        const char* script;
        const char* root;
        const char* printed;
    };
    // A member assigned through null or a number turns the parameter into an object, but an array
    // cannot get a named member: set([1], 4) prints the message, gives null, and the rest of the
    // list is still built. Reading through such values gives null silently. In g, a call without
    // an argument finds the global o, also right after a call that did pass one.
    const Case cases[] = {
        {"o = {n = 0}; inc = function(o){ o.n = o.n + 1; return o.n }; "
         "r = [inc(o), inc(o), inc(o), inc({n = 5}), inc(o)]",
         "{ inc = function(o) o = { n = 4 } r = [1, 2, 3, 6, 4] }", ""},
        {"o = {n = {m = 1}}; deep = function(o){ o.n.m = o.n.m * 2; o.n.k = o.n.m; return o.n.m }; "
         "r = [deep(o), deep(o), deep(o), deep(o)]",
         "{ deep = function(o) o = { n = { k = 16 m = 16 } } r = [2, 4, 8, 16] }", ""},
        {"set = function(s, v){ s.a.b = v; return s.a }; "
         "r = [set({}, 1), set({a = 2}, 3), set([1], 4), set(null, 5), set(7, 6), set({a = {}}, 7)]",
         "{ r = [{ b = 1 }, { b = 3 }, null, { b = 5 }, { b = 6 }, { b = 7 }] set = function(s, v) }",
         "Error: Cannot implicitly create variable: s.a.b\n"},
        {"get = function(s){ return s.a.b }; "
         "r = [get({a = {b = 1}}), get({a = 2}), get([1]), get(null), get({}), get({a = {b = 'x'}})]",
         "{ get = function(s) r = [1, null, null, null, null, \"x\"] }", ""},
        {"g = function(o){ return o.n }; o = {n = 'global'}; r = [g(), g(), g(), g({n = 1}), g()]",
         "{ g = function(o) o = { n = \"global\" } r = [\"global\", \"global\", \"global\", 1, \"global\"] }",
         ""},
        {"h = function(o){ o = {n = 9}; o.n = o.n + 1; return o.n }; r = [h(1), h(2), h(3)]",
         "{ h = function(o) r = [10, 10, 10] }", ""},
    };
    for (const Case& c : cases) {
        Value root;
        EXPECT_EQ(runScript(c.script, root), c.printed) << c.script;
        EXPECT_EQ(root.toText(3, true, false, 0), c.root) << c.script;
    }
}

TEST(Language, RunsOfOperatorsOnCallResults) {
    // Operators applied one after another to the results of calls, each body run often
    // enough to run compiled: numbers of each kind, strings and arrays, kinds changing along
    // the run, a comparison at its end and a division by zero on the way.
    struct Case {
        const char* script;
        const char* root;
    };
    // The grouping matters for the second script: id(b) * id(c) / id(b) is b * (c / b), so g(6, 2,
    // 3) is 6 - 2 * 1.5 - 6 / 3 = 1, and g(8, 2, 0) is 8 - 0 - inf = -inf. In the first, numbers
    // add up until a string appears: f(1.5, 2.5, 'b') makes 4, then "4b", then "4b1.5".
    const Case cases[] = {
        {"id = function(x){ return x }; f = function(a, b, c){ return id(a) + id(b) + id(c) + id(a) }; "
         "r = [f(1.5, 2.25, 3), f(1.5, 2.25, 3), f(1, 2, 3), f(1, 2.5, 3), f('a', 1, 2.5), f(1.5, 2.5, 'b'), "
         "f([1], [2], [3]), f(null, 1, 2), f(1, 2, 3)]",
         "[8.25, 8.25, 7, 7.5, \"a12.5a\", \"4b1.5\", [1, 2, 3, 1], 3, 7]"},
        {"id = function(x){ return x }; g = function(a, b, c){ return id(a) - id(b) * id(c) / id(b) - id(a) "
         "/ id(c) }; "
         "r = [g(6, 2, 3), g(6, 2, 3), g(6.5, 2, 4), g(7, 2, 0.5), g(8, 2, 0), g(1.5, 0.5, 0.25), g('s', 1, "
         "2)]",
         "[1, 1, 0.875, -7.5, -inf, -4.75, null]"},
        {"id = function(x){ return x }; h = function(a, b, c){ return id(a) * id(b) + id(c) < id(a) + id(c) "
         "* id(b) }; "
         "k = function(a, b){ return id(a) + id(b) == id(b) + id(a) }; "
         "r = [h(1, 2, 3), h(1, 2, 3), h(2.5, 3, 1), h(2, 1, 3), k(1, 2), k(1.5, 'x'), k('x', 'x'), k(2, "
         "2.5)]",
         "[true, true, false, false, true, false, true, true]"},
    };
    for (const Case& c : cases) {
        Value root;
        EXPECT_EQ(runScript(c.script, root), "") << c.script;
        // Only r is compared; the functions would add their heads to the text of the root.
        EXPECT_EQ(root.get("r").toText(3, true, false, 0), c.root) << c.script;
    }
}

TEST(Language, ArgumentArithmeticOfEachKind) {
    // Arithmetic passed as arguments, nested, on parameters and constants of each kind, and
    // parameters passed on, each body run often enough to run compiled.
    const char* script =
        "p = function(x, y, z){ return '' + x + ' ' + y + ' ' + z }; "
        "q = function(a, b, c){ return p(a + b * c / b, a - b * 2 * c, c) }; "
        "r = [q(1, 2, 4), q(1, 2, 4), q(1.5, 'x', 2), q(1, 2, 'y'), q(null, 2, 3), q(16, 2, 3), "
        "q([1], 2, 2), q(2.5, 0.5, 100000000), q(1, #4, 2), q(#1, 2, #4), q(1, 2, 4)]";
    Value root;
    // p joins its arguments into a string, so each entry shows both computed values and the third
    // argument. For q(1, 2, 4) they are 1 + 2 * (4 / 2) = 5 and 1 - 2 * 2 * 4 = -15. With 'x' as b
    // the products are null, and adding or subtracting null leaves 1.5 as it was.
    EXPECT_EQ(runScript(script, root), "");
    EXPECT_EQ(
        root.get("r").toText(3, true, false, 0),
        "[\"5 -15 4\", \"5 -15 4\", \"1.5 1.5 2\", \"1 1 y\", \"3 -12 3\", \"19 4 3\", \"null null 2\", "
        "\"1e+08 -1e+08 1e+08\", \"3 -15 2\", \"5 -15 0x4\", \"5 -15 4\"]");
}

TEST(Language, RunsOneAfterAnotherShareNoScopes) {
    // Each run from the program starts with no call scope of the last run in sight, whatever
    // the shapes of their calls; the scopes left waiting between runs are not live records.
    const size_t before = Value::liveRecords();
    {
        Value root;
        // probe reads a without having it as a parameter, so it shows whether some caller's a is
        // visible: through f it is, through deep it is not, as deep names its parameter n.
        EXPECT_EQ(runScript("probe = function(){ return a }; f = function(a, b){ return probe() }; "
                            "deep = function(n){ return n < 1 ? probe() : deep(n - 1) }",
                            root),
                  "");
        struct Step {
            const char* script;
            const char* name;
            const char* value;
        };
        // The steps alternate between calls that provide an a and calls that must not see one. A
        // scope kept from "f(1, 2)" would make the following probe() give 1 instead of null. In
        // the last step the global a is visible, except inside f, whose parameter hides it.
        const Step steps[] = {
            {"r = f(1, 2)", "r", "1"},
            {"r = probe()", "r", "null"},
            {"r = f('x', [2])", "r", "\"x\""},
            {"r = probe()", "r", "null"},
            {"r = deep(5)", "r", "null"},
            {"r = f(deep(2), 3)", "r", "null"},
            {"a = 'root'; r = [probe(), f(4, 5), deep(3)]", "r", "[\"root\", 4, \"root\"]"},
        };
        for (int round = 0; round < 2; ++round) {
            for (const Step& step : steps) {
                // The last step assigns a in root. Without this, the second round would find
                // 'root' where the steps expect null.
                root.remove("a");
                Script s;
                ASSERT_TRUE(s.compile(step.script));
                // Twice: the second run is compiled.
                for (int i = 0; i < 2; ++i) {
                    // Removes the earlier result, so a run that failed to assign r cannot pass
                    // with the old value.
                    root.remove("r");
                    EXPECT_TRUE(s.run(root));
                    EXPECT_EQ(root.get(step.name).toText(2, true, false, 0), step.value) << step.script;
                }
            }
        }
        // A call from the program between runs.
        Function* g = compileFunction("a", "a", "b", "c");
        Value hold;
        hold = g;
        Value x;
        x = 7;
        // The parameter is named a as well. The call without an argument must give null, neither
        // this 7 nor an argument left from the scripts above.
        EXPECT_EQ(g->call(x).toString(), "7");
        EXPECT_EQ(g->call().toString(), "null");
    }
    // root and the functions went with the block above; only cycles can still hold records.
    Value::collectCycles();
    EXPECT_EQ(Value::liveRecords(), before);
}

TEST(Language, Joins) {
    struct Case {
        const char* line;
        const char* value;
    };
    // The lines that repeat "a" and "o.k" after a join check that the join did not grow the
    // variable's own text. Anything joined to a string becomes text, including arrays and null,
    // while "(1 + 2) + a" adds the numbers first and gives "3ab".
    const Case cases[] = {
        {"a = 'ab'", "ab"},
        {"b = (a) + 'c' + 'd'", "abcd"},
        {"a", "ab"},
        {"a + 1 + (1, 2) + null + a", "ab1(1, 2)nullab"},
        {"a + 1 + [1] + 2", "ab1[1]2"},
        {"a + 1 + g + 2", "ab1null2"},
        {"f = function() { return a }", "function()"},
        {"f() + 'x' + 'y'", "abxy"},
        {"f() + 'z'", "abz"},
        {"a", "ab"},
        {"o = {k = 'q'}", "{\n  k = \"q\"\n}"},
        {"o.k + o.k + o.k", "qqq"},
        {"o.k", "q"},
        {"(1 + 2) + a", "3ab"},
        {"'' + '' + ''", ""},
    };
    Console console;
    for (const Case& c : cases) {
        std::string printed;
        EXPECT_EQ(console.evalCaptured(c.line, printed), c.value) << c.line;
        EXPECT_EQ(printed, "") << c.line;
    }

    // The longest string there may be, then one character more through a growing join.
    std::string printed;
    console.evalCaptured("s = 'x'", printed);
    // Doubling one character 24 times gives 2^24 = 16777216, exactly the longest length allowed.
    for (int i = 0; i < 24; ++i) console.evalCaptured("s = s + s", printed);
    EXPECT_EQ(printed, "");
    // Joining '' first makes the left side a join, so adding 'y' goes through the path that grows
    // a string in place. That path has to check the limit too; the last line shows that growing by
    // nothing at full length is still allowed.
    EXPECT_EQ(console.evalCaptured("t = (s + '') + 'y'", printed), "null");
    EXPECT_EQ(printed, "Error: A string holds at most 16777216 characters\n");
    EXPECT_EQ(console.evalCaptured("(s + '') + ''", printed).size(), 16777216u);
}

// Strings assigned from joins take the joins' texts, which grow in place: the strings
// assigned before, and copies of them, keep theirs, run after run (compiled after the first).
TEST(Language, JoinsAssignedRunAfterRun) {
    Value root;
    EXPECT_EQ(runScript("a = ''; b = 1; k = 'k'; o = {m = 0}", root), "");
    script::Script s;
    // In the first run b is '', a becomes "kxyz", c "-kxyz" and o.m "-kxyzkxyzy". b takes the old
    // text of a just before a grows, so growing a in place without regard to b would change b too.
    // The final join with '' leaves the text equal.
    s.compile("b = a; a = a + k + 'xyz'; c = b + '-' + a; o.m = c + a + 'y'; a = a + ''");
    std::string a, b, c, m;
    for (int i = 0; i < 40; ++i) {
        s.run(root);
        // The expected strings are rebuilt with std::string in the order of the script's
        // statements; a change to the script has to be made here as well.
        b = a;
        a += "kxyz";
        c = b + "-" + a;
        m = c + a + "y";
        ASSERT_EQ(std::string(root.get("a").getString()), a) << i;
        ASSERT_EQ(std::string(root.get("b").getString()), b) << i;
        ASSERT_EQ(std::string(root.get("c").getString()), c) << i;
        ASSERT_EQ(std::string(root.get("o").get("m").getString()), m) << i;
    }
}

// Joins of strings run after run, whose sources are the string assigned, a copy kept of it
// or a call's argument, as the texts grow past the size of a block kept for reuse.
TEST(Language, JoinsOfTheAssignedStringRunAfterRun) {
    Value root;
    EXPECT_EQ(runScript("r = 'ab'; s = 'c'; t = 'de'; twice = function(x) { return x + x }", root), "");
    script::Script s;
    // In the first run c is "c", s "cde", r "abab", q "cc", k "ccde" and t "def". c must be
    // assigned before s grows, and r is both sources of its own join.
    s.compile("c = s; s = s + t; r = r + r; q = twice(c); k = c + s; t = t + 'f'");
    std::string r = "ab", str = "c", t = "de";
    // Copies of results from each run, next to the text they had then. They are compared after the
    // last run, when later joins have had the chance to write over them.
    std::vector<std::pair<Value, std::string>> kept;
    // r starts with 2 characters and doubles 11 times, up to 4096, so the runs cover both short
    // and long texts.
    for (int i = 0; i < 11; ++i) {
        s.run(root);
        const std::string c = str;
        str += t;
        r += r;
        t += "f";
        ASSERT_EQ(std::string(root.get("c").getString()), c) << i;
        ASSERT_EQ(std::string(root.get("s").getString()), str) << i;
        ASSERT_EQ(std::string(root.get("r").getString()), r) << i;
        ASSERT_EQ(std::string(root.get("q").getString()), c + c) << i;
        ASSERT_EQ(std::string(root.get("k").getString()), c + str) << i;
        ASSERT_EQ(std::string(root.get("t").getString()), t) << i;
        kept.emplace_back(root.get("r"), r);
        kept.emplace_back(root.get("q"), c + c);
    }
    for (const auto& [copy, text] : kept) EXPECT_EQ(std::string(copy.getString()), text);
}

// A thread's run leaves no text behind when the thread ends (the leak check sees it).
TEST(Language, JoinsInAThreadThatEnds) {
    std::string r;
    std::thread run([&r] {
        Value root;
        script::Script setup;
        setup.compile("a = 'xy'; twice = function(t) { return t + t }");
        setup.run(root);
        script::Script s;
        s.compile("r = twice(a); a = a + 'z'");
        for (int i = 0; i < 5; ++i) s.run(root);
        // The text is copied into a std::string of the outer thread, so no script value has to
        // outlive the thread that made it.
        r = root.get("r").getString();
    });
    run.join();
    // a gets its z after r is made, so in the fifth run a has four of them: "xyzzzz", doubled.
    EXPECT_EQ(r, "xyzzzzxyzzzz");
}

// Strings passed to calls run after run: the call scopes keep their texts between runs and
// take the next ones in place where they fit. Results and copies taken before keep theirs.
TEST(Language, StringArgumentsRunAfterRun) {
    Value root;
    EXPECT_EQ(runScript("twice = function(t) { return t + t }; same = function(t) { return t }; "
                        "both = function(t, u) { return u + t }",
                        root),
              "");
    // Each run's first call has the shape of the last call of the run before.
    script::Script s;
    s.compile("r = twice(a); q = same(a)");
    script::Script pair;
    pair.compile("b = both(a, 'x'); c = both('y', a)");
    // The lengths go up and down, so a kept text is at times too short for the next argument and
    // at times longer than needed. Between the strings come an empty one, numbers, an array and
    // null, so the same argument place also changes its kind.
    const char* const values[] = {"'abc'", "'de'",   "'fghijklmn'", "''",   "5",
                                  "'k'",   "[1, 2]", "'opq'",       "null", "'rstuvwxyz'"};
    std::vector<std::pair<Value, std::string>> kept;
    // Counted after the setup, so the functions held by root are included on both sides of the
    // last comparison.
    const size_t before = Value::liveRecords();
    for (script::Script* program : {&s, &pair}) {
        for (int round = 0; round < 3; ++round) {
            for (const char* v : values) {
                EXPECT_EQ(runScript((std::string("a = ") + v).c_str(), root), "") << v;
                program->run(root);
                const Value& a = root.get("a");
                // The programs have run with this value all the same, which leaves it in the call
                // scopes for the next one; only the comparison is limited to strings.
                if (!a.isString()) continue;
                const std::string text = a.getString();
                if (program == &s) {
                    ASSERT_EQ(std::string(root.get("r").getString()), text + text) << v;
                    ASSERT_EQ(std::string(root.get("q").getString()), text) << v;
                    kept.emplace_back(root.get("q"), text);
                } else {
                    // both returns its second argument followed by its first, so the string under
                    // test is appended once and appended to once.
                    ASSERT_EQ(std::string(root.get("b").getString()), "x" + text) << v;
                    ASSERT_EQ(std::string(root.get("c").getString()), text + "y") << v;
                }
            }
        }
    }
    for (const auto& [copy, text] : kept) EXPECT_EQ(std::string(copy.getString()), text);
    // Drops the values still held in root, such as arrays from the last rounds. The run after it
    // passes null to the calls, so the arguments last kept there are replaced before counting.
    runScript("a = null; r = null; q = null; b = null; c = null", root);
    s.run(root);
    Value::collectCycles();
    EXPECT_EQ(Value::liveRecords(), before);
}

TEST(Language, IntegerArithmetic) {
    Value root;
    Context context(root);
    // Builds the tree by hand so that both operands are ints. A script line would not do: in
    // Limits, 2147483647 + 0 comes out as 2.14748e+09.
    const auto run = [&](int a, int b, int op) {
        Value l, r;
        l = a;
        r = b;
        Expression e(op);
        e.m_left.setConstant(new Value(l));
        e.m_right.setConstant(new Value(r));
        // Copied to a std::string because the expression and its constants end with this function.
        return std::string(e.evaluate(context).toString().c_str());
    };
    // Results past the range wrap as in two's complement. Signed overflow is undefined in C++, so
    // the evaluator cannot simply add two ints here.
    EXPECT_EQ(run(INT32_MAX, 1, OpAdd), "-2147483648");
    EXPECT_EQ(run(INT32_MIN, 1, OpSubtract), "2147483647");
    EXPECT_EQ(run(65536, 65536, OpMultiply), "0");
    // The quotient would be 2^31, one more than an int holds, and the division traps on common
    // processors. It gives null, like a division by zero.
    EXPECT_EQ(run(INT32_MIN, -1, OpDivide), "null");
    EXPECT_EQ(run(7, 0, OpDivide), "null");
    // -3.5 is cut towards zero, as C++ does, not rounded down to -4.
    EXPECT_EQ(run(-7, 2, OpDivide), "-3");
    EXPECT_EQ(run(7, 2, OpSubtract), "5");
}

TEST(Language, BoundStorage) {
    // Paths through a bound number cannot create members.
    int hp = 7;
    Value root;
    root["hp"].bind(&hp);
    // The failed assignment to hp.x prints its message and the run goes on, so the second
    // statement still adds 1 to the C++ variable: 7 becomes 8.
    EXPECT_EQ(runScript("hp.x = 1\nhp = hp + 1", root), "Error: Cannot implicitly create variable: hp.x\n");
    EXPECT_EQ(hp, 8);
    EXPECT_EQ(runScript("hp = 'text'", root), "Unsupported type conversion\n");
    // Undoes the bind while both hp and root are still there.
    root["hp"].unbind();
}

TEST(Language, EvaluationBudget) {
    Console console;
    // f has no condition that ends it and calls itself three times per level, so the work grows
    // threefold with each level, and the limit on nested scopes alone would not bound it well.
    console.eval("f = function(n){ f(n) + f(n) + f(n) }");
    Context::setEvaluationBudget(1000);
    std::string printed;
    EXPECT_EQ(console.evalCaptured("f(1)", printed), "null");
    // Searches the output instead of comparing all of it, since other messages may be printed as
    // well.
    EXPECT_NE(printed.find("Error: Evaluation budget spent\n"), std::string::npos);
    // The budget is a setting of the whole program, so leaving it at 1000 would reach later tests.
    // The line below shows that evaluation works again after it was spent.
    Context::setEvaluationBudget(0);
    EXPECT_EQ(console.evalCaptured("g = function(){ 1 }", printed), "function()");
}

TEST(Language, ParseLiteral) {
    struct Case {
        const char* text;
        const char* value;
        int length;
    };
    // The length is the number of characters used, so text after the literal is left to the
    // caller: "12.5x" uses 4. Where no literal starts, the value is null and the length 0; that
    // includes "(1)", as a vector needs at least two parts. A dotted name is taken whole.
    const Case cases[] = {
        {"true", "true", 4}, {"false", "false", 5},   {"name.x rest", "name.x", 6},
        {"\"q\" r", "q", 3}, {"(1, 2)", "(1, 2)", 6}, {"(1,2,3)", "(1, 2, 3)", 7},
        {"(1)", "null", 0},  {"12.5x", "12.5", 4},    {"-7", "-7", 2},
        {"%", "null", 0},
    };
    for (const Case& c : cases) {
        // Starts at a value that is not expected anywhere, so a length of 0 shows that the parser
        // wrote it.
        int length = -1;
        const Value v = parseLiteral(c.text, &length);
        EXPECT_STREQ(v.toString().c_str(), c.value) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
    int length = 0;
    // The text alone would not show the type: whole numbers are kept as Int, fractions as Double.
    EXPECT_EQ(parseLiteral("-7", &length).getType(), Value::Int);
    EXPECT_EQ(parseLiteral("0.25", &length).getType(), Value::Double);
}

// A caller that takes the compiler's messages gets the lines it would print, in their order,
// and nothing is printed.
TEST(Language, CompilerMessagesGoToTheCaller) {
    const char* const parameters[] = {"me", "npc", "global"};
    const char* const texts[] = {"a = (1", "{ a = 1", "f = function x", "f = function(a b) { a }",
                                 "a = 1;\nb = (2;\nc = function"};
    for (const char* text : texts) {
        test::captureOutput();
        int printedErrors = 0;
        // Without a list for messages the compiler prints them. This output and the error count
        // are what the second compile is measured against.
        Function* printed = compileFunction(text, 3, parameters, &printedErrors);
        const std::string said = test::capturedOutput();
        Value holdPrinted;
        // A text with errors may or may not yield a function; if it does, the Value takes it.
        if (printed) holdPrinted = printed;
        // Guards the comparison at the end: two empty outputs would match and prove nothing.
        ASSERT_FALSE(said.empty()) << text;

        test::captureOutput();
        int errors = 0;
        std::vector<std::string> messages;
        Function* kept = compileFunction(text, 3, parameters, &errors, &messages);
        EXPECT_EQ(test::capturedOutput(), "") << text;
        Value holdKept;
        if (kept) holdKept = kept;
        EXPECT_EQ(errors, printedErrors) << text;
        std::string joined;
        for (const std::string& line : messages) {
            // Each entry must be one whole line with its newline at the end and no other, so a
            // caller can handle entries one at a time. Joined, they must give the printed text in
            // the same order.
            EXPECT_TRUE(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1) << line;
            joined += line;
        }
        EXPECT_EQ(joined, said) << text;
    }
}

// A run hands its reports to the caller as it would have printed them, on the tree path
// (first run) and the compiled one (later runs), with nothing printed; a compile hands over
// its warning. Reports made on another thread meanwhile are printed, not handed over.
TEST(Language, RunReportsGoToTheCaller) {
    // Each text causes at least one message: a call on a number, two refused indexes, a member of
    // an array, a missing method, and stray text that only the compiler reports.
    const char* const texts[] = {"f = 1; f()", "l = [1]; l[-1] = 5; l[-2] = 6",
                                 "set = function(s) { s.a.b = 1 }; set([1])", "a = 1; a.b()", "x = 1;\n)"};
    for (const char* text : texts) {
        for (int run = 0; run < 3; ++run) {
            Script printedScript;
            test::captureOutput();
            printedScript.compile(text);
            Value printedRoot;
            // The passes run the script one, two and three times on the same root, so the reports
            // are compared after the first run alone and with those of later runs added.
            for (int i = 0; i <= run; ++i) printedScript.run(printedRoot);
            const std::string said = test::capturedOutput();
            ASSERT_FALSE(said.empty()) << text;

            Script script;
            std::vector<std::string> lines;
            test::captureOutput();
            // Compile and run add to the same list, because the printed side captured both from
            // one point on. That keeps the order of the messages comparable.
            script.compile(text, &lines);
            Value root;
            for (int i = 0; i <= run; ++i)
                script.run(root, [&lines](std::string_view line) { lines.emplace_back(line); });
            EXPECT_EQ(test::capturedOutput(), "") << text;
            std::string joined;
            for (const std::string& line : lines) {
                EXPECT_TRUE(!line.empty() && line.find('\n') == line.size() - 1) << line;
                joined += line;
            }
            EXPECT_EQ(joined, said) << text << " run " << run;
        }
    }

    Script script;
    script.compile("l = [1]; l[-1] = 5");
    std::vector<std::string> lines;
    test::captureOutput();
    Value root;
    // The second thread runs a failing script while this run is inside its report, and is joined
    // before the callback returns, so its message falls fully within the outer run. If the
    // receiver were shared by all threads, the -3 line would end up in lines, and its report would
    // call this function again.
    script.run(root, [&lines](std::string_view line) {
        lines.emplace_back(line);
        std::thread other([] {
            Script elsewhere;
            elsewhere.compile("m = [1]; m[-3] = 1");
            Value r;
            elsewhere.run(r);
        });
        other.join();
    });
    EXPECT_EQ(test::capturedOutput(), "Error: Array index -3 out of range\n");
    EXPECT_EQ(lines, std::vector<std::string>{"Error: Array index -1 out of range\n"});
}
