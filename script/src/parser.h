#pragma once

// The recursive parser behind the compile functions.

#include <script/expression.h>
#include <script/function.h>
#include <script/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace script {

// Scanners; each takes the cursor and advances it on success.
int skipSpaceAndComments(const char*& cur);
// Length of a decimal number (optional '-', digits, fraction, exponent), 0 when none.
int numberLength(const char* s);
int identifierLength(const char* cur);
bool matchKeyword(const char*& cur, const char* word);
// Ids of the names, ended by NameTable::none; null when no name starts at the cursor.
std::unique_ptr<uint32_t[]> parseNamePath(const char*& cur, int* count);
int scanInfixOperator(const char* cur, int* length);
int scanUnaryOperator(const char* cur);
bool matchAppend(const char*& cur);
// A literal, or null with the cursor unchanged.
std::unique_ptr<Value> parsePrimary(const char*& cur);

class Parser {
public:
    // Nesting levels (brackets, braces, branches, function literals) and the operators of
    // the open expressions together; past it the text is refused, which bounds the depth of
    // every tree.
    static constexpr int maxDepth = 256;
    static constexpr int stackRoom = 33;
    static constexpr int maxArguments = Function::maxArguments;
    static constexpr size_t maxParameters = 19;

    // With messages, the reports are kept there as lines instead of being printed.
    explicit Parser(const char* text, std::vector<std::string>* messages = nullptr)
        : m_first(text), m_messages(messages) {}

    std::unique_ptr<Expression> parseExpression(const char*& cur, bool assignments, bool arrayAtStart);
    std::unique_ptr<Block> parseStatements(const char*& cur, bool assignments, bool keywords, bool braces);
    // After the word "function".
    std::unique_ptr<Function> parseFunction(const char*& cur);

    int errors() const { return m_errors; }
    int lineOf(const char* at) const;
    void error(const char* what, const char* at);
    // A report, kept in the messages or reported.
    void say(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    struct Tree;
    struct Scan;
    // What a rule did: read its part, ended the expression, failed (the cursor is back at
    // the expression's start), or found nothing of its own.
    enum class Step { Next, Stop, Fail, None };

    Step fail(Scan& s, const char* message, const char* at);
    Step parseOperand(Scan& s);
    Step parseAppend(Scan& s);
    Step parseMember(Scan& s);
    Step parseIndex(Scan& s);
    Step parseCall(Scan& s);
    Step parseBlockOperand(Scan& s);
    Step parseArray(Scan& s);
    Step parseGroup(Scan& s);
    Step parseConditional(Scan& s);
    Step parseUnary(Scan& s);
    Step parseInfix(Scan& s);

    const char* m_first;
    std::vector<std::string>* m_messages;
    int m_depth = 0;
    int m_errors = 0;

    bool enter(const char* at);
    void leave() { --m_depth; }
};

} // namespace script
