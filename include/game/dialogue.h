#pragma once

// Conversations: tab-indented dialogue files read into trees of script values, and the view
// that runs one conversation at a time on the GUI widget "dialogue".
//
// Each line of a file is a node {speaker, text, condition, effect, children}: speaker 1 for
// "me:" (the player), 0 for "npc:" (the other party); condition and effect are functions of
// "me", "npc" and "global". A line with a shared number is one node wherever the number
// stands, so the tree may hold cycles: nothing walks it recursively.

#include <base/vec.h>
#include <script/value.h>

#include <cstddef>
#include <vector>

namespace base {
class Input;
}
namespace gui {
class Label;
class Widget;
} // namespace gui

class Object;

// Shared line numbers run from 0 to this.
constexpr int maxSharedLine = 65535;

// What reading a dialogue found wrong.
struct DialogueProblems {
    int errors = 0;
    int warnings = 0;
    int stoppedAt = 0; // the line at which reading stopped, or 0 when every line was read
};

// The array of top-level lines of the file, or null when it cannot be read. After the
// reader's messages one line names the file.
script::Value loadDialogue(const char* path);
// The same reader over text in memory (size bytes); name only labels the messages. They are
// said when the reading is done, each once: a repeated one with its count. Problems, when
// given, receives what was found.
script::Value readDialogue(const char* text, size_t size, const char* name,
                           DialogueProblems* problems = nullptr);

class DialogueView {
public:
    // Hides the widget. Without the widget, a Label "text" in it or a Label as its child 2
    // the view prints one error and stays disabled. Input null: the game's input.
    explicit DialogueView(gui::Widget* widget, base::Input* input = nullptr);
    // Ends nothing: the partners may be gone already. Frees the dialogues they left.
    virtual ~DialogueView();
    DialogueView(const DialogueView&) = delete;
    DialogueView& operator=(const DialogueView&) = delete;

    // Shows a line of the other party chosen among lines; false (and end) when none qualifies.
    bool start(const script::Value& lines, Object* player, Object* npc);
    // Fills the answer rows with the player's lines that qualify; returns their number.
    int showOptions(const script::Value& lines);
    void select(int index);
    void end();
    // True while the conversation is on screen; without keys (the console or a text field has
    // them) the line types on but no answer is chosen.
    bool update(float dt, bool keys = true);

    // The part of the screen (GUI pixels, y down) that the panel leaves clear: the player.
    // Where the GUI file's place of the panel covers it, the panel goes below it, its line
    // area shortened as need be, or beside it where there is no room below: on the side away
    // from the partner's box when one is given. Empty: the file's place.
    void setKeepClear(const Rect& area, const Rect& partner = Rect());

    bool isActive() const { return m_npc != nullptr; }
    // The other party while a conversation runs, else null.
    Object* getPartner() const { return m_npc; }
    bool isEnabled() const { return m_enabled; }
    int getSelected() const { return m_selected; }
    int getShown() const { return m_shown; }
    int getLength() const { return m_length; }
    const std::vector<unsigned>& getOptions() const { return m_options; }
    const script::Value& getCurrent() const { return m_current; }

protected:
    // Plays on sound object 0.
    virtual void playSound(const char* name);

private:
    bool holds(const script::Value& line) const;
    void run(const script::Value& line);
    void linkPartners();
    // Goes on from a finished line to its children by itself: starts them and returns true,
    // or, when the line has no text and leads nowhere new, ends the conversation and returns
    // false.
    bool follow(const script::Value& line, const script::Value& children);
    // Every line of the other party among children is one without text passed already.
    bool leadsNowhereNew(const script::Value& children) const;
    bool pressed(unsigned action) const;
    // Places the panel clear of keep (nothing for an empty one), see setKeepClear.
    void place(const Rect& keep);

    gui::Widget* m_widget; // not owned
    script::Value m_current;
    Object* m_player = nullptr; // not owned
    Object* m_npc = nullptr;    // not owned
    int m_length = 0;
    int m_shown = 0;
    float m_timer = 0;
    int m_selected = 0;
    std::vector<unsigned> m_options;
    gui::Label* m_text = nullptr; // in m_widget
    base::Input* m_input;         // not owned
    bool m_enabled = false;
    std::vector<script::Value> m_passed; // lines without text since the last text or answer
    bool m_following = false;            // start called by follow
    Rect m_keepClear;
    Rect m_partner;
    // The panel as the GUI file has it: its size, its gap to the bottom of the screen and the
    // height of its line area.
    Point m_homeSize;
    int m_homeGap = 0;
    int m_homeTextHeight = 0;
};
