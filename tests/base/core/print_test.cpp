/*
 * Checks that base::print formats as printf does and that its text goes to a replaceable sink or
 * else to standard output. StdoutFile catches standard output in a temporary file and SinkScope
 * catches what the sink receives; both put the old state back at scope end. The formatCases table
 * drives the comparisons with printf and vsnprintf, and the other tests cover buffering, threads
 * and replacing sinks.
 */
#include <base/print.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Standard output's file descriptor sent to a temporary file; the text is read from the file,
// so only what the stream has written out is seen.
class StdoutFile {
public:
    StdoutFile() {
        // Sends text already buffered to the real output first; otherwise it would end up in the
        // file.
        fflush(stdout);
        m_file = tmpfile();
        m_saved = dup(STDOUT_FILENO);
        dup2(fileno(m_file), STDOUT_FILENO);
    }
    ~StdoutFile() {
        // Flushed before the descriptor is restored, so text still buffered from this scope goes
        // to the file and not to the real output.
        fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        fclose(m_file);
    }
    // What reached the descriptor so far, without flushing the stream.
    std::string written() const {
        std::string text;
        char buffer[256];
        ssize_t n;
        // pread takes its own offset. After dup2 standard output shares the file position of
        // m_file, so a plain read would move the place where the next write lands.
        for (off_t at = 0; (n = pread(fileno(m_file), buffer, sizeof buffer, at)) > 0; at += n)
            text.append(buffer, n);
        return text;
    }
    std::string flushed() const {
        fflush(stdout);
        return written();
    }

private:
    FILE* m_file = nullptr;
    int m_saved = -1;
};

// Collects what the sink receives.
void collect(void* user, const char* text, size_t length) {
    static_cast<std::string*>(user)->append(text, length);
}

// A sink set for the scope, the previous one restored after.
class SinkScope {
public:
    SinkScope() : m_previous(base::setOutputSink({collect, &text})) {}
    ~SinkScope() { base::setOutputSink(m_previous); }
    // Must stay declared before m_previous: members are built in this order, and the initialiser
    // of m_previous hands out the address of text.
    std::string text;

private:
    base::OutputSink m_previous;
};

const std::string longText(2000, 'x');

struct FormatCase {
    const char* format;
    void (*withPrintf)();
    void (*withPrint)();
    std::string (*withSnprintf)();
};

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The longest case, 2000 characters and two more, has to fit, or the expected text would be
    // cut short.
    char buffer[4096];
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// The lambdas capture nothing, which lets them become plain function pointers, so the arguments
// must be literals or globals such as longText.
#define FORMAT_CASE(format, ...)                                                                             \
    FormatCase {                                                                                             \
        format, [] { printf(format, __VA_ARGS__); }, [] { base::print(format, __VA_ARGS__); },               \
            [] { return formatted(format, __VA_ARGS__); }                                                    \
    }

const FormatCase formatCases[] = {
    FORMAT_CASE("%s\n", "Loaded model ok"),
    FORMAT_CASE("Error: Failed to load %s (%d)\n", "data/x.png", -2),
    FORMAT_CASE("%5.2f|%-6u|%x|%c|%%\n", 3.14159, 42u, 255u, 'Z'),
    FORMAT_CASE("%.*s to %s\n", 3, "abcdef", "value"),
    FORMAT_CASE("%g %e %lld\n", 1e-7, 12345.678, -9000000000LL),
    FORMAT_CASE("no newline%s", ""),
    FORMAT_CASE("%s|\n", longText.c_str()),
};

TEST(Print, WritesThePrintfBytesToStandardOutput) {
    for (const FormatCase& c : formatCases) {
        std::string fromPrintf, fromPrint;
        {
            StdoutFile out;
            c.withPrintf();
            fromPrintf = out.flushed();
        }
        {
            StdoutFile out;
            c.withPrint();
            fromPrint = out.flushed();
        }
        // Two empty strings would compare equal, so output that was never caught has to fail by
        // itself.
        EXPECT_FALSE(fromPrintf.empty()) << c.format;
        EXPECT_EQ(fromPrint, fromPrintf) << c.format;
    }
}

TEST(Print, SinkReceivesTheFormattedTextInPlaceOfStandardOutput) {
    for (const FormatCase& c : formatCases) {
        StdoutFile out;
        std::string text;
        {
            SinkScope sink;
            c.withPrint();
            base::flushOutput();
            text = sink.text;
        }
        EXPECT_EQ(text, c.withSnprintf()) << c.format;
        EXPECT_EQ(out.flushed(), "") << c.format;
    }
}

TEST(Print, FlushOutputWritesWhatIsBuffered) {
    StdoutFile out;
    // Without a newline the text stays in the stream's buffer, line or fully buffered.
    base::print("pending %d", 7);
    EXPECT_EQ(out.written(), "");
    base::flushOutput();
    EXPECT_EQ(out.written(), "pending 7");
}

TEST(Print, SinkSeesTextPrintedFromAnotherThread) {
    SinkScope sink;
    std::thread worker([] {
        for (int i = 0; i < 100; ++i) base::print("line %d\n", i);
    });
    for (int i = 0; i < 100; ++i) base::print("main %d\n", i);
    // The sink's string has no lock of its own, so print must not run the sink on two threads at
    // once, and the text is read only after join.
    worker.join();
    // Every line whole: texts from the two threads never interleave inside a line.
    int lines = 0;
    size_t start = 0;
    for (size_t end; (end = sink.text.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
        const std::string line = sink.text.substr(start, end - start);
        EXPECT_TRUE(line.rfind("line ", 0) == 0 || line.rfind("main ", 0) == 0) << line;
    }
    EXPECT_EQ(lines, 200);
    EXPECT_NE(sink.text.find("line 99\n"), std::string::npos);
}

TEST(Print, SetOutputSinkReturnsAndRestoresThePreviousOne) {
    std::string outer, inner;
    // outer and inner are locals, so original has to be set again before they go out of scope.
    // outer gets a and c, inner only b.
    const base::OutputSink original = base::setOutputSink({collect, &outer});
    base::print("a");
    const base::OutputSink replaced = base::setOutputSink({collect, &inner});
    EXPECT_EQ(replaced.write, collect);
    EXPECT_EQ(replaced.user, &outer);
    base::print("b");
    base::setOutputSink(replaced);
    base::print("c");
    const base::OutputSink last = base::setOutputSink(original);
    EXPECT_EQ(last.user, &outer);
    EXPECT_EQ(outer, "ac");
    EXPECT_EQ(inner, "b");

    // With the original restored, text goes to standard output again.
    StdoutFile out;
    base::print("d");
    EXPECT_EQ(out.flushed(), "d");
    EXPECT_EQ(outer, "ac");
}

} // namespace
