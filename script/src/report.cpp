/*
 * Formats report lines and passes each to the reporter set for the current thread, or prints it
 * when none is set.
 */
#include "report_local.h"

#include <base/print.h>

#include <cstdio>

namespace script::detail {

namespace {
thread_local const Reporter* currentReporter = nullptr;
} // namespace

std::string formatLine(const char* format, va_list args) {
    va_list again;
    // Measuring uses up the list it reads, so it gets a copy and args stays whole for the writing.
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, again);
    va_end(again);
    std::string line(static_cast<size_t>(length > 0 ? length : 0), '\0');
    vsnprintf(line.data(), line.size() + 1, format, args);
    return line;
}

void vreport(const char* format, va_list args) {
    if (currentReporter)
        (*currentReporter)(formatLine(format, args));
    else
        base::vprint(format, args);
}

void report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vreport(format, args);
    va_end(args);
}

ReportScope::ReportScope(const Reporter& reporter) : m_previous(currentReporter) {
    // An empty reporter leaves the outer one in force. Only the address is kept, so the reporter
    // must outlive the scope.
    if (reporter) currentReporter = &reporter;
}

ReportScope::~ReportScope() {
    currentReporter = m_previous;
}

} // namespace script::detail
