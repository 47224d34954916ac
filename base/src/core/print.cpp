#include <base/print.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace base {

namespace {

std::mutex s_sinkMutex;
OutputSink s_sink;
// Read without the lock so that printing to standard output takes no lock of its own.
std::atomic<bool> s_sinkSet{false};

// Formats into the sink under the lock; false when no sink is set any more.
bool printToSink(const char* format, va_list args) {
    std::lock_guard<std::mutex> lock(s_sinkMutex);
    if (!s_sink.write) return false;
    char small[512];
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(small, sizeof small, format, args);
    if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
        s_sink.write(s_sink.user, small, static_cast<size_t>(length));
    } else if (length > 0) {
        std::string text(static_cast<size_t>(length), '\0');
        vsnprintf(text.data(), text.size() + 1, format, again);
        s_sink.write(s_sink.user, text.data(), text.size());
    }
    va_end(again);
    return true;
}

} // namespace

void vprint(const char* format, va_list args) {
    if (s_sinkSet.load(std::memory_order_acquire)) {
        va_list copy;
        va_copy(copy, args);
        const bool done = printToSink(format, copy);
        va_end(copy);
        if (done) return;
    }
    vprintf(format, args);
}

void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprint(format, args);
    va_end(args);
}

void flushOutput() {
    fflush(stdout);
}

OutputSink setOutputSink(const OutputSink& sink) {
    std::lock_guard<std::mutex> lock(s_sinkMutex);
    const OutputSink previous = s_sink;
    s_sink = sink.write ? sink : OutputSink{};
    s_sinkSet.store(s_sink.write != nullptr, std::memory_order_release);
    return previous;
}

} // namespace base
