#pragma once

// The one path by which the libraries print their lines.
//
// base::print formats like printf and writes to standard output through the C stream, so the
// bytes and the buffering are those of printf (the console captures what that stream writes).
// While an output sink is set, the formatted text goes to the sink instead; tests set one to
// read what the libraries print. Any thread may print and set the sink: the sink is called
// under a lock, so it sees one text at a time, and once setOutputSink returns no thread is
// still inside the sink it replaced. A sink must not print.

#include <cstdarg>
#include <cstddef>

namespace base {

struct OutputSink {
    // Receives each printed text, length bytes without a terminator.
    void (*write)(void* user, const char* text, size_t length) = nullptr;
    void* user = nullptr;
};

// Prints like printf.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vprint(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// Writes out what is buffered for standard output, as fflush(stdout).
void flushOutput();

// Sets the sink (one without a write function restores standard output) and returns the one
// it replaces.
OutputSink setOutputSink(const OutputSink& sink);

} // namespace base
