#pragma once

// Runs script text the way the console and the level do, and captures what was printed.

#include <script/script.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/capture.h"

namespace scripttest {

// A root object with console lines evaluated against it, each in a fresh context.
class Console {
public:
    Console() { root.setType(script::Value::Object); }

    // The value of the line as text, or "<invalid>" when it does not compile.
    std::string eval(const char* line) {
        std::unique_ptr<script::Expression> e(script::compileExpression(line));
        if (!e) return "<invalid>";
        script::Context context(root);
        return e->evaluate(context).toString().c_str();
    }

    // As eval, with standard output captured into printed.
    std::string evalCaptured(const char* line, std::string& printed) {
        test::captureOutput();
        std::string r = eval(line);
        printed = test::capturedOutput();
        return r;
    }

    std::string var(const char* name) const { return root.find(name).toText(4, true, false, 0).c_str(); }

    script::Value root;
};

// Compiles and runs a script against root; returns what was printed.
inline std::string runScript(const char* text, script::Value& root) {
    test::captureOutput();
    script::Script s;
    s.compile(text);
    s.run(root);
    return test::capturedOutput();
}

} // namespace scripttest
