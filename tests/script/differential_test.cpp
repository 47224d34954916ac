// Generated programs run on the syntax tree and in the compiled form must print the same and
// leave the same values, byte for byte. Each program is run twice, on fresh roots, in three
// ways: bodies kept on the tree, compiled from their first run, and compiled from their second
// (the default, so a body changes form between runs and between calls).
//
// SCRIPT_PROGRAMS=<n> sets how many programs are made (default below), SCRIPT_SEED=<n> the first
// seed; program k is made from seed + k, so a failure names the seed that makes it again.

#include "support/capture.h"

#include <script/context.h>
#include <script/script.h>
#include <script/value.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Small and quick enough for the sanitizer build on two cores.
constexpr int defaultPrograms = 2000;

// The same numbers on every platform, unlike the standard distributions.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint32_t next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <size_t N>
    const char* pick(const char* const (&items)[N]) {
        return items[below(static_cast<int>(N))];
    }

private:
    uint64_t m_state;
};

// Programs of a few functions (with parameters, recursion through a guard, control words) and
// statements over a handful of names, with every operator and kind of literal of the language.
class Generator {
public:
    explicit Generator(uint64_t seed) : m_random(seed) {}

    std::string program() {
        std::string s;
        const int functions = 1 + m_random.below(3);
        for (int i = 0; i < functions; ++i) s += function(functionNames[i]);
        const int statements = 2 + m_random.below(7);
        for (int i = 0; i < statements; ++i) s += statement(false, 0) + (m_random.chance(30) ? "; " : "\n");
        return s;
    }

private:
    static constexpr const char* functionNames[] = {"f", "g", "h"};
    static constexpr const char* globals[] = {"a", "b", "c", "d", "f", "g", "n", "z"};
    static constexpr const char* parameters[] = {"p", "q", "r"};
    static constexpr const char* members[] = {"x", "y", "k", "p"};

    std::string function(const char* name) {
        const int count = m_random.below(4);
        std::string s = std::string(name) + " = function(";
        for (int i = 0; i < count; ++i) s += std::string(i ? ", " : "") + parameters[i];
        s += ") {\n";
        m_parameters = count;
        const int statements = 1 + m_random.below(4);
        for (int i = 0; i < statements; ++i) s += "\t" + statement(true, 0) + "\n";
        // Recursion that ends: the first parameter counts down.
        if (count > 0 && m_random.chance(40))
            s += std::string("\tp > 0 ? ") + name + "(p - 1" + (count > 1 ? ", q" : "") + ") + 1 : q\n";
        switch (m_random.below(6)) {
        case 0: s += "\treturn " + expression(2, true) + "\n"; break;
        case 1: s += "\treturn\n"; break;
        case 2: s += "\tbreak\n"; break;
        case 3: s += "\tcontinue\n"; break;
        default: break;
        }
        if (m_random.chance(3)) s += "\thalt\n";
        s += "}\n";
        m_parameters = 0;
        return s;
    }

    std::string name() {
        if (m_parameters > 0 && m_random.chance(50)) return parameters[m_random.below(m_parameters)];
        return m_random.pick(globals);
    }

    std::string target() {
        switch (m_random.below(8)) {
        case 0: return name() + "." + m_random.pick(members);
        case 1: return name() + "." + m_random.pick(members) + "." + m_random.pick(members);
        case 2: return name() + "[" + expression(1, false) + "]";
        default: return name();
        }
    }

    std::string statement(bool inFunction, int depth) {
        switch (m_random.below(inFunction ? 9 : 8)) {
        case 0:
        case 1:
        case 2: return target() + " = " + expression(3, true);
        case 3: return target() + " []= " + expression(2, true);
        case 4:
            return name() + " = {" + statement(inFunction, depth + 1) + "; " +
                   statement(inFunction, depth + 1) + "}";
        case 5:
            if (depth < 2)
                return "{" + statement(inFunction, depth + 1) + "\n" + statement(inFunction, depth + 1) + "}";
            return call(2);
        case 6: return name() + " = [" + expression(2, false) + ", " + expression(2, false) + "]";
        case 7: return call(3);
        default: return "return " + expression(2, true); // the control word ends the body here
        }
    }

    std::string call(int depth) {
        std::string s = m_random.chance(85) ? m_random.pick(functionNames) : name();
        if (m_random.chance(10)) s += "." + std::string(m_random.pick(members));
        s += "(";
        const int count = m_random.below(4);
        for (int i = 0; i < count; ++i) s += std::string(i ? ", " : "") + expression(depth - 1, false);
        return s + ")";
    }

    std::string literal() {
        static constexpr const char* numbers[] = {"0",    "1", "2",   "3",   "-1", "0.5",
                                                  "-2.5", "7", "100", "1e3", "16"};
        static constexpr const char* others[] = {"#ff",       "0x10",         "#0",        "\"s\"", "'t'",
                                                 "\"\"",      "\"5\"",        "true",      "false", "(1, 2)",
                                                 "(1, 2, 3)", "(0, 1, 2, 3)", "\"a\\nb\"", "True"};
        return m_random.chance(60) ? m_random.pick(numbers) : m_random.pick(others);
    }

    // An expression; assign where the text allows assignments (not in an index, an argument, an
    // array element or a branch).
    std::string expression(int depth, bool assign) {
        if (depth <= 0) return m_random.chance(50) ? literal() : name();
        static constexpr const char* binary[] = {
            "+", "-", "*", "/", "==", "!=", "<", "<=", ">", ">=", "&&", "||"};
        const int d = depth - 1;
        switch (m_random.below(assign ? 14 : 13)) {
        case 0:
        case 1: return literal();
        case 2:
        case 3: return name();
        case 4:
        case 5:
        case 6: return expression(d, assign) + " " + m_random.pick(binary) + " " + expression(d, assign);
        case 7: return std::string(m_random.chance(50) ? "!" : "-") + expression(d, assign);
        case 8:
            return "(" + expression(d, assign) + " ? " + expression(d, false) + " : " + expression(d, false) +
                   ")";
        case 9: return call(depth);
        case 10: return name() + "[" + expression(d, false) + "]";
        case 11: return name() + "." + m_random.pick(members);
        case 12: return "(" + expression(d, assign) + ")";
        default: return "(" + target() + " = " + expression(d, assign) + ")";
        }
    }

    Random m_random;
    int m_parameters = 0;
};

// What two runs of the program print and leave, bodies compiled from the given run.
std::string runTwice(const std::string& text, int compileAfter) {
    script::Context::setCompileAfterRuns(compileAfter);
    std::string out;
    test::captureOutput();
    {
        script::Script program;
        program.compile(text.c_str());
        for (int run = 0; run < 2; ++run) {
            script::Context::setEvaluationBudget(20000);
            script::Value root;
            program.run(root);
            out += root.toText(8, true, true, 0).c_str();
            out += '\n';
            out += root.toString().c_str();
            out += '\n';
            script::Value::clearTrackedRecords();
        }
    }
    script::Context::setEvaluationBudget(0);
    return "printed:\n" + test::capturedOutput() + "results:\n" + out;
}

uint64_t fromEnvironment(const char* name, uint64_t fallback) {
    const char* text = getenv(name);
    return text && *text ? strtoull(text, nullptr, 10) : fallback;
}

// Records are tracked so that the cycles a program leaves are freed after each run.
class Differential : public ::testing::Test {
protected:
    void SetUp() override {
        defaultAfter = script::Context::compileAfterRuns();
        script::Value::trackRecords(true);
    }
    void TearDown() override {
        script::Context::setCompileAfterRuns(defaultAfter);
        script::Value::trackRecords(false);
    }
    int defaultAfter = 2;
};

TEST_F(Differential, GeneratedProgramsRunTheSameOnTheTreeAndCompiled) {
    const uint64_t programs = fromEnvironment("SCRIPT_PROGRAMS", defaultPrograms);
    const uint64_t firstSeed = fromEnvironment("SCRIPT_SEED", 1);
    int failures = 0;
    int compiledRuns = 0;
    for (uint64_t k = 0; k < programs && failures < 5; ++k) {
        const std::string text = Generator(firstSeed + k).program();
        const std::string tree = runTwice(text, 0);
        for (const int after : {1, defaultAfter}) {
            const std::string compiled = runTwice(text, after);
            ++compiledRuns;
            if (compiled == tree) continue;
            ++failures;
            ADD_FAILURE() << "seed " << firstSeed + k << ", compiled from run " << after << "\n--- program:\n"
                          << text << "--- tree:\n"
                          << tree << "--- compiled:\n"
                          << compiled;
        }
    }
    EXPECT_EQ(compiledRuns, static_cast<int>(2 * programs)) << "stopped after 5 differences";
}

// The generator reaches what the comparison is about: bodies that run compiled, errors printed
// on both sides, and results of many types.
TEST_F(Differential, GeneratedProgramsCoverTheLanguage) {
    bool calls = false, errors = false, vectors = false, strings = false, arrays = false;
    for (uint64_t k = 1; k <= 200; ++k) {
        const std::string text = Generator(k).program();
        const std::string out = runTwice(text, 1);
        calls = calls || text.find("function(p") != std::string::npos;
        errors = errors || out.find("Error: ") != std::string::npos;
        vectors = vectors || out.find("= (") != std::string::npos;
        strings = strings || out.find("= \"") != std::string::npos;
        arrays = arrays || out.find('[') != std::string::npos;
    }
    EXPECT_TRUE(calls);
    EXPECT_TRUE(errors);
    EXPECT_TRUE(vectors);
    EXPECT_TRUE(strings);
    EXPECT_TRUE(arrays);
}

} // namespace
