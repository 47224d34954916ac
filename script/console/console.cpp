#include <console/console.h>

#include <gui/font.h>
#include <gui/renderer.h>

#include <base/game.h>
#include <base/input.h>
#include <base/print.h>
#include <script/context.h>
#include <script/nametable.h>
#include <script/script.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// The capture's stream buffer.
char s_capture[Console::captureSize];
// The consoles alive, oldest first; the newest takes the captured text.
std::vector<Console*> s_consoles;

// While a console exists, standard output is a stream of the capture's own. Every write of
// that stream, the library's own flushes of a full buffer included, passes through
// writeCaptured, which keeps the text for the newest console and passes it on to the
// descriptor of the real output.
struct Capture {
    FILE* stream = nullptr;   // made once and never closed: a thread may still hold it
    FILE* original = nullptr; // standard output before the first console
    int fd = -1;              // where the text goes on to
    std::mutex mutex;         // guards what follows; taken inside the stream's lock
    bool capturing = false;
    std::string pending;    // written since the newest console last took it
    uint32_t keepLines = 1; // lines the newest console keeps
    size_t trimAt = 0;      // pending's size at which its older lines are dropped
};

// Never destroyed: the library flushes the stream at exit, after static objects are gone.
Capture& captureState() {
    static union Lasting {
        Capture value;
        Lasting() : value() {}
        ~Lasting() {}
    } lasting;
    return lasting.value;
}

// Below this pending is never trimmed; a trim is worth its scan once pending has doubled.
constexpr size_t trimFloor = 4 * Console::captureSize;

// Drops from pending the lines before its last keepLines (an unfinished last line counts), as
// Console::addText would skip them: the console gets the same lines from what is left.
void trimPending(Capture& c) {
    if (c.pending.size() < c.trimAt) return;
    const char* text = c.pending.data();
    const char* end = text + c.pending.size();
    uint32_t lines = end[-1] != '\n' ? 1 : 0;
    const char* start = text;
    for (const char* scan = end;;) {
        const char* feed = static_cast<const char*>(memrchr(text, '\n', static_cast<size_t>(scan - text)));
        if (!feed) break;
        if (lines == c.keepLines) {
            start = feed + 1;
            break;
        }
        ++lines;
        scan = feed;
    }
    c.pending.erase(0, static_cast<size_t>(start - text));
    c.trimAt = std::max(2 * c.pending.size(), trimFloor);
}

ssize_t writeCaptured(void* cookie, const char* data, size_t size) {
    Capture& c = *static_cast<Capture*>(cookie);
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.capturing) {
            c.pending.append(data, size);
            trimPending(c);
        }
    }
    // On to the real output as the stream would have written it; fewer bytes mark the error.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(c.fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Makes the capture's stream standard output; false when the stream cannot be made.
bool startCapture() {
    Capture& c = captureState();
    if (!c.stream) {
        c.original = stdout;
        c.fd = fileno(stdout);
        c.stream = fopencookie(&c, "w", cookie_io_functions_t{nullptr, writeCaptured, nullptr, nullptr});
        if (!c.stream) return false;
        // fileno(stdout) still names the descriptor the text reaches.
        c.stream->_fileno = c.fd;
        memset(s_capture, 0, sizeof s_capture);
        setvbuf(c.stream, s_capture, _IOFBF, sizeof s_capture);
    }
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.capturing = true;
        c.pending.clear();
        c.trimAt = trimFloor;
    }
    // What was written before goes out through the old stream first; what a thread still
    // writes to it while the stream changes goes out right after.
    flockfile(c.original);
    fflush_unlocked(c.original);
    stdout = c.stream;
    funlockfile(c.original);
    fflush(c.original);
    return true;
}

void stopCapture() {
    Capture& c = captureState();
    flockfile(c.stream);
    fflush_unlocked(c.stream);
    stdout = c.original;
    funlockfile(c.stream);
    // A thread that took the stream before the change still writes through it: out with it.
    fflush(c.stream);
    std::lock_guard<std::mutex> lock(c.mutex);
    c.capturing = false;
    std::string().swap(c.pending);
}

// The newest console's ring sets how much pending text is kept.
void keepLinesOfNewest() {
    Capture& c = captureState();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.keepLines = s_consoles.back()->getOutput().getCapacity();
}

bool isWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

unsigned pack(const Colour& c) {
    auto byte = [](float f) { return static_cast<unsigned>(std::clamp(f, 0.0f, 1.0f) * 255); };
    return byte(c.a) << 24 | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// Whether an assignment sits anywhere along the left and right sides of the tree.
bool assigns(const script::Expression* e) {
    if (!e) return false;
    if (e->m_op == script::OpAssign || e->m_op == script::OpAppend) return true;
    for (const script::Operand* side : {&e->m_left, &e->m_right}) {
        if (side->kind == script::Operand::Sub && assigns(side->expr)) return true;
    }
    return false;
}

} // namespace

Console::LineRing::LineRing(uint32_t capacity)
    : m_capacity(std::max<uint32_t>(capacity, 1)), m_lines(m_capacity) {}

void Console::LineRing::add(const char* text, size_t length) {
    m_lines[m_next].assign(text, length);
    if (++m_next == m_capacity) m_next = 0;
    if (m_count < m_capacity) ++m_count;
}

const std::string& Console::LineRing::get(uint32_t i) const {
    if (i >= m_count) return m_empty;
    return m_lines[(m_capacity + m_next - 1 - i) % m_capacity];
}

Console::Console(const gui::Font* font, const Point& size, int lines)
    : m_output(static_cast<uint32_t>(std::max(lines, 1))), m_history(historySize), m_font(font),
      m_renderer(std::make_unique<gui::Renderer>()), m_size(size) {
    if (s_consoles.empty())
        m_captured = startCapture();
    else
        m_captured = s_consoles.back()->m_captured;
    s_consoles.push_back(this);
    if (m_captured) keepLinesOfNewest();
    base::print("Buffer initialised\n");
    m_variables.setType(script::Value::Object);
    addFunction("help", "Show this help", makeDelegate(this, &Console::help));
    addFunction("ls", "List data", makeDelegate(this, &Console::list));
}

Console::~Console() {
    s_consoles.erase(std::find(s_consoles.begin(), s_consoles.end(), this));
    // The capture stays while another console remains; what is pending goes to it.
    if (!s_consoles.empty()) {
        if (m_captured) keepLinesOfNewest();
        return;
    }
    if (m_captured) stopCapture();
    fflush(stdout);
    setvbuf(stdout, nullptr, _IONBF, 0);
}

void Console::addFunction(const char* name, const char* help, const Delegate<void(const char*)>& callback) {
    setCommand(name, help, new script::CFunction(callback));
}

void Console::setCommand(const char* name, const char* help, script::Function* function) {
    if (!name) return;
    Command& command = m_commands[name];
    command.function.reset(function);
    command.help = help;
}

void Console::help(const char*) {
    base::print("Commands:\n");
    for (const auto& node : m_commands)
        base::print("  %s - %s\n", node.key, node.value.help ? node.value.help : "");
}

void Console::list(const char*) {
    base::print("%s\n", m_variables.toString().c_str());
}

void Console::runCommand(const Command& command, const char* text) {
    script::Function* function = command.function.get();
    if (!function) return;
    // Held while it runs: the command may replace itself.
    base::Ref<script::Function> hold(function);
    script::Value argument;
    if (function->parameterCount() > 0) argument[function->parameter(0)] = text ? text : "";
    script::Context context(argument);
    function->evaluate(context);
}

void Console::call(const char* name, const char* text) {
    if (!name) return;
    auto it = m_commands.find(name);
    if (it != m_commands.end()) runCommand(it->value, text);
}

void Console::executeLine(const char* line) {
    if (!line) return;
    while (*line == ' ') ++line;
    const char* end = line;
    while (isWordCharacter(*end)) ++end;
    if (end > line) {
        const std::string word(line, end);
        auto it = m_commands.find(word.c_str());
        if (it != m_commands.end()) {
            while (*end == ' ') ++end;
            runCommand(it->value, end);
            return;
        }
    }
    std::unique_ptr<script::Expression> expression(script::compileExpression(line));
    if (!expression) {
        base::print("Invalid expression\n");
        return;
    }
    script::Context context(m_variables);
    const script::Value result = expression->evaluate(context);
    const RefString text = result.toString();
    if (assigns(expression.get())) {
        const char* equals = strchr(line, '=');
        const int length = static_cast<int>(equals ? equals - line : strlen(line));
        base::print("Set %.*s to %s\n", length, line, text.c_str());
    } else {
        base::print("%s = %s\n", line, text.c_str());
    }
}

void Console::capture() {
    if (!m_captured || s_consoles.back() != this) return;
    Capture& c = captureState();
    // Inside the stream's lock no thread is amid a print, so the text ends where a print did.
    flockfile(c.stream);
    fflush_unlocked(c.stream);
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        m_captureText.swap(c.pending);
        c.pending.clear();
        c.trimAt = trimFloor;
    }
    funlockfile(c.stream);
    addText(m_captureText.data(), m_captureText.size());
    m_captureText.clear();
}

void Console::update() {
    capture();
    // Without a game there are no keys to read.
    if (!base::Game::getInput()) return;

    if (m_slide != 0) {
        m_offset += m_slide * slideStep;
        if (m_offset < 0) {
            m_offset = 0;
            m_slide = 0;
        } else if (m_offset > m_size.y) {
            m_offset = m_size.y;
            m_slide = 0;
        }
    }

    // Every key press of the step, in order: the band takes what is typed while it is down.
    for (const base::InputEvent& e : base::Game::getInput()->getEvents()) {
        if (e.type != base::InputEvent::KEY_DOWN) continue;
        if (e.code == base::Key::Grave) {
            // The key only moves the band: its character never reaches the line.
            m_slide = m_slide == 0 ? (m_offset == 0 ? 1 : -1) : -m_slide;
            continue;
        }
        if (m_offset > 0 && m_slide >= 0)
            edit(e.code, static_cast<uint16_t>(static_cast<int16_t>(e.character)));
    }
}

void Console::edit(int key, unsigned character) {
    const int length = static_cast<int>(m_line.size());
    switch (key) {
    case base::Key::Backspace:
        if (m_cursor > 0) m_line.erase(static_cast<size_t>(--m_cursor), 1);
        break;
    case base::Key::Tab: m_cursor += complete(m_line); break;
    case base::Key::Enter:
        if (!m_line.empty()) {
            executeLine(m_line.c_str());
            if (m_history.getCount() == 0 || m_history.get(0) != m_line) m_history.add(m_line);
            m_line.clear();
            m_cursor = 0;
            m_historyIndex = -1;
        }
        break;
    case base::Key::Delete:
        if (m_cursor < length) m_line.erase(static_cast<size_t>(m_cursor), 1);
        break;
    case base::Key::Home: m_cursor = 0; break;
    case base::Key::End: m_cursor = length; break;
    case base::Key::Left:
        if (m_cursor > 0) --m_cursor;
        break;
    case base::Key::Right:
        if (m_cursor < length) ++m_cursor;
        break;
    case base::Key::Up:
        if (m_historyIndex < static_cast<int>(m_history.getCount()) - 1) {
            ++m_historyIndex;
            m_line = m_history.get(static_cast<uint32_t>(m_historyIndex));
        }
        m_cursor = static_cast<int>(m_line.size());
        break;
    case base::Key::Down:
        if (m_historyIndex == 0) {
            m_line.clear();
            m_historyIndex = -1;
            m_cursor = 0;
        } else {
            if (m_historyIndex > 0) m_line = m_history.get(static_cast<uint32_t>(--m_historyIndex));
            m_cursor = static_cast<int>(m_line.size());
        }
        break;
    default:
        if (length < maxLineLength && character >= 32 && character <= 127) {
            m_line.insert(static_cast<size_t>(m_cursor), 1, static_cast<char>(character));
            ++m_cursor;
        }
        break;
    }
}

int Console::complete(std::string& line) const {
    if (line.empty()) return 0;
    size_t start = line.size();
    while (start > 0 && (isWordCharacter(line[start - 1]) || line[start - 1] == '.')) --start;
    const std::string word = line.substr(start);

    std::vector<const char*> candidates;
    std::string partial;
    const size_t dot = word.rfind('.');
    if (dot != std::string::npos) {
        partial = word.substr(dot + 1);
        const script::Value& found = m_variables.find(word.substr(0, dot).c_str());
        for (const script::Value::Member& m : found) {
            if (m.name) candidates.push_back(m.name);
        }
    } else {
        partial = word;
        candidates.push_back("list");
        for (const auto& node : m_commands) candidates.push_back(node.key);
        if (m_variables.isObject()) {
            for (const script::Value::Member& m : m_variables) candidates.push_back(m.name);
        }
    }

    std::string completion;
    bool found = false;
    for (const char* c : candidates) {
        if (strncmp(c, partial.c_str(), partial.size()) != 0) continue;
        if (!found) {
            completion = c;
            found = true;
            continue;
        }
        size_t common = 0;
        while (common < completion.size() && completion[common] == c[common]) ++common;
        completion.resize(common);
    }
    if (!found || completion.size() <= partial.size()) return 0;
    const size_t room = line.size() < maxLineLength ? maxLineLength - line.size() : 0;
    const size_t added = std::min(completion.size() - partial.size(), room);
    line.append(completion, partial.size(), added);
    return static_cast<int>(added);
}

void Console::addText(const char* text) {
    if (text) addText(text, strlen(text));
}

void Console::addText(const char* text, size_t length) {
    if (!text || length == 0) return;
    const char* end = text + length;
    // Only the lines the ring keeps, found from the end: earlier ones would be overwritten at
    // once. Each line feed ends a line; a last part without one is a line when not empty.
    m_ends.clear();
    if (end[-1] != '\n') m_ends.push_back(end);
    const char* scan = end;
    const char* start = text;
    for (;;) {
        const char* feed = static_cast<const char*>(memrchr(text, '\n', static_cast<size_t>(scan - text)));
        if (m_ends.size() == m_output.getCapacity()) {
            if (feed) start = feed + 1;
            break;
        }
        if (!feed) break;
        m_ends.push_back(feed);
        scan = feed;
    }
    // A 0 byte ends the line it is in.
    const bool zeros = memchr(start, 0, static_cast<size_t>(end - start)) != nullptr;
    for (size_t i = m_ends.size(); i-- > 0;) {
        const char* part = start;
        const char* stop = m_ends[i];
        start = stop + 1;
        // A terminal colour sequence at the start; without its 'm' the part stays whole.
        if (part < stop && *part == 27) {
            const char* m = static_cast<const char*>(memchr(part, 'm', static_cast<size_t>(stop - part)));
            if (m) part = m + 1;
        }
        const size_t n = static_cast<size_t>(stop - part);
        m_output.add(part, zeros ? strnlen(part, n) : n);
    }
}

void Console::setFont(const gui::Font* font, int size) {
    m_font = font;
    m_fontSize = size;
}

void Console::draw() {
    if (m_offset <= 0) return;
    const Point screen = base::Game::getSize();
    gui::Renderer& r = *m_renderer;
    r.begin(screen, screen);
    r.drawRect(Rect(0, 0, m_size.x, m_offset), pack(m_background));
    if (m_font) {
        const unsigned colour = pack(m_text);
        const int lh = m_font->getLineHeight(m_fontSize);
        const int pw = m_font->getTextSize("] ", m_fontSize).x;
        const int y = m_offset - lh;
        const int caret = pw + m_font->getTextSize(m_line.c_str(), m_fontSize, m_cursor).x;
        r.drawRect(Rect(caret, y + 2, 1, lh - 2), colour);
        r.drawText(Point(0, y), "] ", -1, m_font, m_fontSize, colour);
        r.drawText(Point(pw, y), m_line.c_str(), -1, m_font, m_fontSize, colour);
        int lineY = y;
        for (uint32_t i = 0; lineY > 0 && i < m_output.getCount() && lh > 0; ++i) {
            lineY -= lh;
            r.drawText(Point(0, lineY), m_output.get(i).c_str(), -1, m_font, m_fontSize, colour);
        }
    }
    r.flush();
}
