#pragma once

// Text entry: one line or many, a caret and a selection made by keys or by dragging, read-only
// mode, a suffix after the text, a hint while empty and unfocused, and horizontal scrolling
// that keeps the caret in view. The text is a byte buffer that grows in steps of 16.

#include <gui/widget.h>

#include <base/delegate.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gui {

class Textbox : public Widget {
    GUI_WIDGET_TYPE(Textbox, Widget)
public:
    // The GUI clock, 8192 ticks a second; the caret shows while its bit 12 is set.
    using Clock = uint32_t (*)();
    // Null restores the monotonic clock.
    static void setClock(Clock clock);
    static uint32_t clockTicks();

    Textbox(const Rect& rect, Skin* skin);
    ~Textbox() override;

    // Fired after the keyboard changed or tried to change the text.
    Delegate<void(Textbox*, const char*)> eventChanged;
    // Return in a single-line box.
    Delegate<void(Textbox*)> eventSubmit;

    void setText(const char* text);
    const char* getText() const { return text.get(); }
    int getLength() const { return length; }
    int getCapacity() const { return capacity; }
    // Replaces the selection (or inserts at the caret) unless read-only; fires nothing.
    void insertText(const char* text);
    void setMultiline(bool on);
    void setReadOnly(bool on) { readOnly = on; }
    void setPasswordCharacter(char c) { password = c; }
    void setSuffix(const char* text);
    void setHint(const char* text);
    const char* getSuffix() const { return suffix.get(); }
    const char* getHint() const { return hint.get(); }
    bool isMultiline() const { return multiline; }
    bool isReadOnly() const { return readOnly; }
    char getPasswordCharacter() const { return password; }
    int getLineCount() const { return static_cast<int>(lineStarts.size()) + 1; }
    const char* getSelectedText();

    int getCaret() const { return caret; }
    // Signed: the selection runs from the caret over this many bytes, left when negative.
    int getSelectionLength() const { return selection; }
    int getScroll() const { return scroll; }
    // The caret bar or the selection band, in the parent's coordinates.
    const Rect& getHighlight() const { return highlight; }
    unsigned getHighlightColour() const { return highlightColour; }

    // Caret at index, selection length; extend keeps the far end of the old selection.
    void select(int index, int length, bool extend);
    // The byte index under a point of the box.
    int getIndexAt(const Point& local) const;
    void scrollToCaret(bool towardsEnd);

    void draw() override;
    void setPosition(int x, int y) override;
    Widget* clone(const char* typeName = nullptr) const override;
    void initialise(Root* root, const PropertyMap& properties) override;
    void onMouseButton(const Point& position, int pressed, int released) override;
    void onMouseMove(const Point& from, const Point& to, int buttons) override;
    void onKey(int key, uint16_t character, int modifiers) override;
    void updateAutosize() override;

private:
    // The text as drawn and measured: the password character in place of each byte.
    const char* shown() const;
    // Width of n bytes of the shown text from byte from.
    int widthOf(int from, int n) const;
    int lineHeight() const;
    // Replaces bytes [s, t) with n bytes of str and puts the caret after them.
    void replace(int s, int t, const char* str, int n);
    void rebuildLines();
    // Byte index of the UTF-8 sequence before / after index.
    int previousCharacter(int index) const;
    int nextCharacter(int index) const;

    std::unique_ptr<char[]> text;
    int capacity = 16;
    int length = 0;
    int caret = 0;
    int selection = 0;
    Rect highlight;
    unsigned highlightColour = 0x80FFFF00;
    bool multiline = false;
    bool readOnly = false;
    char password = 0;
    std::unique_ptr<char[]> suffix;
    int dragAnchor = 0;
    int scroll = 0;
    std::unique_ptr<char[]> hint;
    std::unique_ptr<char[]> selectedText;
    std::vector<int> lineStarts;
    mutable std::string shownBuffer;
};

} // namespace gui
