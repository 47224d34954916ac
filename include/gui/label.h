#pragma once

// A caption drawn with the skin's font, optionally word-wrapped at spaces; not tangible.

#include <gui/widget.h>

#include <memory>
#include <vector>

namespace gui {

class Label : public Widget {
    GUI_WIDGET_TYPE(Label, Widget)
public:
    Label(const Rect& rect, Skin* skin, const char* caption = nullptr);

    virtual void setCaption(const char* text);
    virtual const char* getCaption() const;
    virtual void setWordWrap(bool wrap);
    virtual void setFontSize(int size);
    // Bits as in Skin::alignment; 0 takes the skin's.
    virtual void setAlign(int align);

    int getFontSize() const { return fontSize; }
    int getAlign() const { return align; }
    bool getWordWrap() const { return wordWrap; }
    // Byte indices of the spaces at which new lines start.
    const std::vector<int>& getLineBreaks() const { return lineBreaks; }

    void draw() override;
    void setSize(int width, int height) override;
    Point getPreferredSize() const override;
    Widget* clone(const char* typeName = nullptr) const override;
    void initialise(Root* root, const PropertyMap& properties) override;
    void updateAutosize() override;

protected:
    // The caption in the label's font, size, alignment and colour, then the children.
    void drawCaption();
    // The caption's preferred size; the own size without autosize, skin or font.
    Point captionSize() const;
    void updateLineBreaks();
    // Line breaks of the stored caption become line feeds (true) or spaces again (false).
    void markBreaks(bool asLineFeeds) const;

    std::unique_ptr<char[]> caption;
    int fontSize = 0;
    int align = 0;
    bool wordWrap = false;
    std::vector<int> lineBreaks;
};

} // namespace gui
