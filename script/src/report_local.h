#pragma once

// The lines the script library reports (errors and warnings of its compiles and runs).

#include <script/script.h>

#include <cstdarg>
#include <string>

namespace script::detail {

// The text a printf format makes.
std::string formatLine(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Hands the line to the reporter of the run going on this thread, or prints it.
[[gnu::cold]] void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[gnu::cold]] void vreport(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// While alive, this thread's reports go to the reporter; the one before comes back after.
class ReportScope {
public:
    explicit ReportScope(const Reporter& reporter);
    ~ReportScope();
    ReportScope(const ReportScope&) = delete;
    ReportScope& operator=(const ReportScope&) = delete;

private:
    const Reporter* m_previous;
};

} // namespace script::detail
