#pragma once

// The in-game console: a translucent band that slides down from the top of the window, shows
// the latest lines written to standard output and runs a typed line as a command or as a script
// expression against its variables. While a console exists standard output is a stream of
// its own: every byte written through it, the library's own flushes included, is kept for the
// newest console on its way to the real output, and each update adds what was kept.

#include <base/delegate.h>
#include <base/hashmap.h>
#include <base/ref.h>
#include <base/vec.h>
#include <script/function.h>
#include <script/value.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gui {
class Font;
class Renderer;
} // namespace gui

class Console {
public:
    // The last lines added, newest first. Each slot keeps its storage for the next line.
    class LineRing {
    public:
        explicit LineRing(uint32_t capacity);
        // The text up to length bytes or its first 0.
        void add(const char* text, size_t length);
        void add(const std::string& line) { add(line.data(), line.size()); }
        // Line i counted from the newest; an empty line at or beyond the count.
        const std::string& get(uint32_t i) const;
        uint32_t getCount() const { return m_count; }
        uint32_t getCapacity() const { return m_capacity; }

    private:
        uint32_t m_capacity;
        uint32_t m_next = 0;
        uint32_t m_count = 0;
        std::vector<std::string> m_lines;
        std::string m_empty;
    };

    static constexpr int maxLineLength = 255;
    static constexpr int historySize = 12;
    static constexpr int slideStep = 24;
    static constexpr size_t captureSize = 8192;

    // Needs a current GL context (for its renderer). size: the band's width and full height.
    Console(const gui::Font* font, const Point& size, int lines);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // A command running the callback with the text after its name.
    void addFunction(const char* name, const char* help, const Delegate<void(const char*)>& callback);
    // Takes the function; help is kept as given, not copied.
    void setCommand(const char* name, const char* help, script::Function* function);
    void executeLine(const char* line);
    // Runs the command of that name, when there is one, with text as its argument.
    void call(const char* name, const char* text);

    // Once per step: captured output, sliding, the console key and editing.
    void update();
    // Once per frame, after everything the band covers.
    void draw();
    // Appends the completion of the word at the end of line; returns the characters appended.
    int complete(std::string& line) const;
    // Each line of text becomes an output line.
    void addText(const char* text);
    void addText(const char* text, size_t length);

    bool isVisible() const { return m_offset > 0; }
    script::Value& variables() { return m_variables; }
    void setFont(const gui::Font* font, int size);

    const LineRing& getOutput() const { return m_output; }
    const LineRing& getHistory() const { return m_history; }
    const std::string& getLine() const { return m_line; }
    int getCursor() const { return m_cursor; }
    int getOffset() const { return m_offset; }
    int getSlide() const { return m_slide; }

private:
    struct Command {
        base::Ref<script::Function> function;
        const char* help = nullptr;
    };

    void capture();
    void edit(int key, unsigned character);
    void runCommand(const Command& command, const char* text);
    void help(const char* text);
    void list(const char* text);

    LineRing m_output;
    LineRing m_history;
    const gui::Font* m_font;
    std::unique_ptr<gui::Renderer> m_renderer;
    Colour m_background{0, 0, 0, 0.3f};
    Colour m_text{1, 1, 1, 1};
    int m_fontSize = 16;
    Point m_size;
    int m_offset = 0;
    int m_slide = 0;
    std::string m_line;
    int m_cursor = 0;
    int m_historyIndex = -1;
    script::Value m_variables;
    base::HashMap<Command> m_commands;
    std::vector<const char*> m_ends; // addText's line ends, kept for their storage
    bool m_captured = false;         // standard output goes through the capture
    std::string m_captureText;       // the text taken at an update, kept for its storage
};
