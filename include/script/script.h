#pragma once

// Compiling script text: whole script files, single expressions and functions.

#include <script/context.h>
#include <script/expression.h>
#include <script/function.h>
#include <script/value.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace script {

// Takes each line a run reports (an error or a warning, with its line feed) in place of its
// being printed.
using Reporter = std::function<void(std::string_view line)>;

class Script {
public:
    Script() = default;
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;
    ~Script();

    // Parses a statement list; false only for null text. Statements after a syntax error
    // are dropped. With messages, the reports are handed over there, each a line with its
    // line feed in the order made, instead of being printed.
    bool compile(const char* text, std::vector<std::string>* messages = nullptr);
    // Runs the program with its assignments going into root, which becomes an object.
    bool run(Value& root);
    // The same; what the run reports, also in the scripts and functions it calls on this
    // thread, goes to report.
    bool run(Value& root, const Reporter& report);
    const Block* getProgram() const { return m_program.get(); }

private:
    std::unique_ptr<Block> m_program;
    // The program's compiled form, made at its second run.
    detail::CompiledCode m_code;
    int32_t m_runs = 0;
    void runIn(Context& context);
};

Expression* compileExpression(const char* text);
// A function of the named parameters whose statements are the text; it returns the value of
// the last statement executed.
Function* compileFunction(const char* text, int count, const char* const* names);
// The same; errors receives the number of syntax errors reported (the statements after one
// are dropped). With messages, the reports are handed over there, each a line with its line
// feed in the order made, instead of being printed.
Function* compileFunction(const char* text, int count, const char* const* names, int* errors,
                          std::vector<std::string>* messages = nullptr);
Function* compileFunction(const char* text, const char* a, const char* b, const char* c);
Function* compileFunctionLiteral(const char* text);
// One literal; length receives the characters used.
Value parseLiteral(const char* text, int* length);

} // namespace script
