// Compiles the bytes as a script file, runs it against a fresh root and prints the root;
// also compiles them as a console expression and as a dialogue function. The program and the
// function run twice: a body runs on the tree at its first run and compiled from its second,
// so both forms see every input. Each run has an evaluation budget, so scripts that recurse
// without end stop instead of timing out.

#include <script/script.h>
#include <script/value.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

volatile size_t sink = 0;

void print(const script::Value& v) {
    sink = sink + v.toText(2, true, true, 0).length() + v.toString().length();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Syntax errors and evaluation errors are reported on standard output.
    if (!freopen("/dev/null", "w", stdout)) abort();
    script::Value::trackRecords(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        script::Script program;
        if (!program.compile(text.c_str())) abort();
        script::Value root;
        for (int run = 0; run < 2; ++run) {
            script::Context::setEvaluationBudget(20000);
            script::Value fresh;
            program.run(run == 0 ? root : fresh);
            print(run == 0 ? root : fresh);
        }

        script::Context::setEvaluationBudget(20000);
        std::unique_ptr<script::Expression> e(script::compileExpression(text.c_str()));
        if (e) {
            sink = sink + e->toText().length();
            script::Context context(root);
            print(e->evaluate(context));
        }

        script::Context::setEvaluationBudget(20000);
        if (script::Function* f = script::compileFunction(text.c_str(), "me", "npc", "global")) {
            script::Value holder;
            holder = f;
            sink = sink + f->toText().length();
            print(f->call(root, holder));
            script::Context::setEvaluationBudget(20000);
            print(f->call(root, holder));
        }
    }
    // Scripts can make shared records refer to each other; free those cycles too.
    script::Value::clearTrackedRecords();
    return 0;
}
