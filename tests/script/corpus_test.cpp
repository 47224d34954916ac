// The seed inputs of the script and dialogue fuzz targets run the way the script target runs
// them (a script file, a console expression, a dialogue function), each with what it printed
// and the texts of its results. The outputs are held in corpus/results.txt and must stay the
// same byte for byte, whether the bodies run on the tree or compiled from their first run.
//
// As a tool: SCRIPT_CORPUS_WRITE=<file> writes the outputs of the held inputs, and of the
// files named in SCRIPT_CORPUS_FILES (separated by ':'), instead of comparing. With
// SCRIPT_COMPILE_AFTER=<n> every test of the program compiles bodies at their nth run.

#include "support/capture.h"

#include <script/context.h>
#include <script/function.h>
#include <script/script.h>
#include <script/value.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Read before any test runs.
const bool compileAfterSet = [] {
    if (const char* after = getenv("SCRIPT_COMPILE_AFTER")) script::Context::setCompileAfterRuns(atoi(after));
    return true;
}();

const fs::path sourceRoot = fs::path(TEST_DATA_DIR).parent_path().parent_path();
const fs::path heldFile = sourceRoot / "tests/script/corpus/results.txt";
const char* const corpusDirs[] = {"tests/fuzz/corpus/script", "tests/fuzz/corpus/dialogue"};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void appendValue(std::string& out, const char* label, const script::Value& v) {
    out += label;
    out += v.toText(2, true, true, 0).c_str();
    out += '\n';
    out += v.toString().c_str();
    out += '\n';
}

// The bracketed parts of each line, as the dialogue reader hands conditions and effects
// to the script language.
std::vector<std::string> bracketed(const std::string& text) {
    std::vector<std::string> parts;
    size_t depth = 0, start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') depth = 0;
        if (c == '[' && depth++ == 0) start = i + 1;
        if (c == ']' && depth > 0 && --depth == 0) parts.push_back(text.substr(start, i - start));
    }
    return parts;
}

void runFunction(std::string& out, const std::string& text, script::Value& a, script::Value& b) {
    script::Context::setEvaluationBudget(20000);
    if (script::Function* f = script::compileFunction(text.c_str(), "me", "npc", "global")) {
        script::Value holder;
        holder = f;
        out += "function: ";
        out += f->toText().c_str();
        out += '\n';
        appendValue(out, "call: ", f->call(a, b));
    }
}

// What one input gives, printed lines included.
std::string runInput(const std::string& text) {
    std::string out;
    test::captureOutput();
    {
        script::Context::setEvaluationBudget(20000);
        script::Script program;
        program.compile(text.c_str());
        script::Value root;
        program.run(root);
        appendValue(out, "root: ", root);

        script::Context::setEvaluationBudget(20000);
        std::unique_ptr<script::Expression> e(script::compileExpression(text.c_str()));
        if (e) {
            out += "expression: ";
            out += e->toText().c_str();
            out += '\n';
            script::Context context(root);
            appendValue(out, "value: ", e->evaluate(context));
        }
        script::Value holder;
        runFunction(out, text, root, holder);

        script::Value me, npc;
        me.setObject();
        npc.setObject();
        for (const std::string& part : bracketed(text)) runFunction(out, part, me, npc);
        appendValue(out, "me: ", me);
        appendValue(out, "npc: ", npc);
    }
    script::Value::clearTrackedRecords();
    script::Context::setEvaluationBudget(0);
    const std::string printed = test::capturedOutput();
    return "printed:\n" + printed + "results:\n" + out;
}

std::vector<fs::path> heldInputs() {
    std::vector<fs::path> inputs;
    for (const char* dir : corpusDirs) {
        for (const auto& entry : fs::directory_iterator(sourceRoot / dir))
            if (entry.is_regular_file()) inputs.push_back(fs::relative(entry.path(), sourceRoot));
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

// Entries "== <name> <length>\n", the output's bytes, "\n".
std::map<std::string, std::string> readHeld(const std::string& text) {
    std::map<std::string, std::string> held;
    size_t at = 0;
    while (at < text.size()) {
        const size_t lineEnd = text.find('\n', at);
        if (lineEnd == std::string::npos || text.compare(at, 3, "== ") != 0) break;
        const std::string head = text.substr(at + 3, lineEnd - at - 3);
        const size_t blank = head.rfind(' ');
        if (blank == std::string::npos) break;
        const size_t length = std::stoul(head.substr(blank + 1));
        if (lineEnd + 1 + length > text.size()) break;
        held[head.substr(0, blank)] = text.substr(lineEnd + 1, length);
        at = lineEnd + 1 + length + 1;
    }
    return held;
}

void writeEntry(std::string& out, const std::string& name, const std::string& output) {
    out += "== " + name + " " + std::to_string(output.size()) + "\n" + output + "\n";
}

class CorpusTest : public ::testing::Test {
protected:
    void SetUp() override { script::Value::trackRecords(true); }
    void TearDown() override { script::Value::trackRecords(false); }
};

TEST_F(CorpusTest, OutputsMatchTheHeldResults) {
    if (const char* target = getenv("SCRIPT_CORPUS_WRITE")) {
        std::string out;
        for (const fs::path& input : heldInputs())
            writeEntry(out, input.string(), runInput(readFile(sourceRoot / input)));
        if (const char* files = getenv("SCRIPT_CORPUS_FILES")) {
            std::stringstream list(files);
            std::string file;
            while (std::getline(list, file, ':'))
                if (!file.empty()) writeEntry(out, file, runInput(readFile(file)));
        }
        std::ofstream(target, std::ios::binary) << out;
        return;
    }
    const std::map<std::string, std::string> held = readHeld(readFile(heldFile));
    ASSERT_FALSE(held.empty()) << heldFile;
    // Inputs added to the corpus later have no held result yet; every held one must match.
    ASSERT_TRUE(compileAfterSet);
    const int defaultAfter = script::Context::compileAfterRuns();
    for (const int after : {0, 1, defaultAfter}) {
        SCOPED_TRACE("compiled from run " + std::to_string(after));
        script::Context::setCompileAfterRuns(after);
        int compared = 0;
        for (const fs::path& input : heldInputs()) {
            const auto it = held.find(input.string());
            if (it == held.end()) continue;
            ++compared;
            EXPECT_EQ(runInput(readFile(sourceRoot / input)), it->second) << input;
        }
        EXPECT_EQ(compared, static_cast<int>(held.size())) << "held inputs missing from the corpus";
    }
    script::Context::setCompileAfterRuns(defaultAfter);
}

} // namespace
