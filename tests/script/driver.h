#pragma once

// Runs script text the way the console and the level do, and captures what was printed.

#include <script/script.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
        testing::internal::CaptureStdout();
        std::string r = eval(line);
        printed = testing::internal::GetCapturedStdout();
        return r;
    }

    std::string var(const char* name) const { return root.find(name).toText(4, true, false, 0).c_str(); }

    script::Value root;
};

// Compiles and runs a script against root; returns what was printed.
inline std::string runScript(const char* text, script::Value& root) {
    testing::internal::CaptureStdout();
    script::Script s;
    s.compile(text);
    s.run(root);
    return testing::internal::GetCapturedStdout();
}

} // namespace scripttest
