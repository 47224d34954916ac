/*
 * Turns script text into programs, expressions, functions or single values, and runs the programs.
 * Script::compile parses the text into a statement tree; run executes it against a root value,
 * walking the tree until compileNow allows a compiled form, which later runs reuse. A new compile
 * drops both forms and resets the run count. The free compile functions each use a Parser of their
 * own and return raw pointers that the caller owns, while parseLiteral scans simple constants
 * without a Parser.
 */
#include <script/script.h>

#include "compiled_local.h"
#include "internal.h"
#include "parser.h"
#include "report_local.h"
#include <script/nametable.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace script {

// The compiled form goes first: its nodes point into the program.
Script::~Script() = default;

// True means only that text was given: parse errors are counted in the parser and reported, and
// when no program came out, run() returns false.
bool Script::compile(const char* text, std::vector<std::string>* messages) {
    m_code.reset();
    m_runs = 0;
    m_program.reset();
    if (!text) return false;
    Parser parser(text, messages);
    const char* cur = text;
    m_program = parser.parseStatements(cur, true, false, false);
    if (m_program) m_program->m_scope = false;
    skipSpaceAndComments(cur);
    // Leftover text gets a warning only when no error was reported, since an error already
    // explains the early stop.
    if (*cur && parser.errors() == 0) {
        parser.say("Warning: Script stops at unexpected text on line %d\n", parser.lineOf(cur));
    }
    return true;
}

[[gnu::always_inline]] inline void Script::runIn(Context& context) {
    if (!m_code && detail::compileNow(m_runs))
        m_code = detail::compile(m_program->m_statements, m_program->m_count, nullptr, 0);
    // The tree stays the fallback, both before compileNow agrees and when compile yields nothing.
    if (m_code)
        detail::Runner::runProgram(*m_code, *m_program, context);
    else
        m_program->evaluate(context);
}

bool Script::run(Value& root) {
    if (!m_program) return false;
    // The shared null value is refused before setObject could be tried on it; any other root that
    // is not an object is turned into one.
    if (&root == &Value::nullValue || (root.getType() != Value::Object && !root.setObject())) {
        detail::report("Script Error: Invalid context\n");
        return false;
    }
    // A context kept with the root is used when openKept gives one, and must be closed after the
    // run; otherwise a temporary context serves this run alone.
    if (Context* kept = Context::openKept(root)) {
        runIn(*kept);
        kept->closeKept();
    } else {
        Context context(root);
        runIn(context);
    }
    return true;
}

bool Script::run(Value& root, const Reporter& report) {
    const detail::ReportScope scope(report);
    return run(root);
}

Expression* compileExpression(const char* text) {
    if (!text) return nullptr;
    Parser parser(text);
    const char* cur = text;
    return parser.parseExpression(cur, true, false).release();
}

Function* compileFunction(const char* text, int count, const char* const* names) {
    return compileFunction(text, count, names, nullptr);
}

Function* compileFunction(const char* text, int count, const char* const* names, int* errors,
                          std::vector<std::string>* messages) {
    if (errors) *errors = 0;
    if (!text || !*text) return nullptr;
    Parser parser(text, messages);
    const char* cur = text;
    std::unique_ptr<Block> body = parser.parseStatements(cur, true, false, false);
    // Set before the null check, so the caller gets the error count even when no function is
    // returned.
    if (errors) *errors = parser.errors();
    if (!body) return nullptr;
    std::vector<uint32_t> ids;
    for (int i = 0; i < count; ++i) ids.push_back(NameTable::intern(names[i]));
    body->m_control = ControlReturn;
    return new Function(body.get(), count, ids.data());
}

Function* compileFunction(const char* text, const char* a, const char* b, const char* c) {
    const char* names[] = {a, b, c};
    return compileFunction(text, 3, names);
}

Function* compileFunctionLiteral(const char* text) {
    if (!text) return nullptr;
    Parser parser(text);
    const char* cur = text;
    skipSpaceAndComments(cur);
    // The match moves the cursor past the word, which is where parseFunction expects to start.
    if (!matchKeyword(cur, "function")) return nullptr;
    return parser.parseFunction(cur).release();
}

Value parseLiteral(const char* text, int* length) {
    Value v;
    int used = 0;
    if (!text) {
        if (length) *length = 0;
        return v;
    }
    const auto isName = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9');
    };
    // The whole text must match: "true" gives a boolean, but "true,1" falls to the name branch and
    // gives the string "true" with length 4.
    if (strcmp(text, "true") == 0 || strcmp(text, "false") == 0) {
        v = text[0] == 't';
        used = static_cast<int>(strlen(text));
    } else if ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z') || text[0] == '_') {
        while (isName(text[used]) || text[used] == '.') ++used;
        const std::string s(text, static_cast<size_t>(used));
        v = s.c_str();
    } else if (text[0] == '"') {
        // The next quote ends the string, as there are no escapes. Without one nothing is read and
        // the length stays 0.
        const char* end = strchr(text + 1, '"');
        if (end) {
            const std::string s(text + 1, static_cast<size_t>(end - text - 1));
            v = s.c_str();
            used = static_cast<int>(end - text) + 1;
        }
    } else if (text[0] == '(') {
        float c[3];
        int n = 0;
        const char* p = text + 1;
        // A fourth number is counted but not stored, so "(1,2,3,4)" ends with n at 4 and is
        // refused, while "(1, 2)" gives two components and length 6.
        while (n < 4) {
            while (*p == ' ') ++p;
            const int len = numberLength(p);
            if (!len) break;
            if (n < 3) c[n] = detail::parseFloat(p, static_cast<size_t>(len));
            ++n;
            p += len;
            while (*p == ' ') ++p;
            if (*p == ',')
                ++p;
            else
                break;
        }
        if (*p == ')' && (n == 2 || n == 3)) {
            if (n == 2)
                v.set(c[0], c[1]);
            else
                v.set(c[0], c[1], c[2]);
            used = static_cast<int>(p - text) + 1;
        }
    } else if (text[0] == '-' || (text[0] >= '0' && text[0] <= '9')) {
        int n = text[0] == '-' ? 1 : 0;
        bool fraction = false;
        // A second dot ends the number: "1.2.3" reads "1.2", length 3. Exponents are not taken, so
        // "1e5" reads 1.
        while ((text[n] >= '0' && text[n] <= '9') || (text[n] == '.' && !fraction)) {
            fraction = fraction || text[n] == '.';
            ++n;
        }
        const double d = detail::parseDouble(text, static_cast<size_t>(n));
        // The dot alone picks the type: "3." becomes a double, "3" an int.
        if (fraction)
            v = d;
        else
            v = static_cast<int>(detail::toInt32(d));
        used = n;
    }
    if (length) *length = used;
    return v;
}

} // namespace script
