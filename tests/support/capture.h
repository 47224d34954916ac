#pragma once

// Reads what the libraries print through base::print: captureOutput() starts taking it in
// place of standard output, capturedOutput() ends that and returns the text. Lines printed
// from other threads meanwhile are taken too.

#include <base/print.h>

#include <mutex>
#include <string>

namespace test {

namespace capture_detail {

struct Buffer {
    std::mutex mutex;
    std::string text;
};

inline Buffer& buffer() {
    static Buffer b;
    return b;
}

inline void write(void* user, const char* text, size_t length) {
    Buffer& b = *static_cast<Buffer*>(user);
    std::lock_guard<std::mutex> lock(b.mutex);
    b.text.append(text, length);
}

} // namespace capture_detail

inline void captureOutput() {
    base::flushOutput();
    capture_detail::Buffer& b = capture_detail::buffer();
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        b.text.clear();
    }
    base::setOutputSink({capture_detail::write, &b});
}

inline std::string capturedOutput() {
    base::setOutputSink({});
    capture_detail::Buffer& b = capture_detail::buffer();
    std::lock_guard<std::mutex> lock(b.mutex);
    std::string text;
    text.swap(b.text);
    return text;
}

} // namespace test
