#pragma once

// How a widget looks in each interaction state: a nine-patch area of one renderer image,
// text and tint colours and a text offset per state, with one font, size and alignment.

#include <base/vec.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace gui {

class Font;

struct SkinState {
    Rect rect;                         // area of the skin's image
    uint16_t border[4] = {0, 0, 0, 0}; // left, top, right, bottom
    unsigned textColour = 0xFFFFFFFF;  // 0xAARRGGBB
    unsigned backColour = 0xFFFFFFFF;  // tint of the image
    Point textOffset;
};

// States: 0 normal, 1 highlight, 2 pressed, 3 disabled, 4-7 the same while selected. A skin
// holds 1, 4 or 8 of them; undefined states fall back to defined ones.
class Skin {
public:
    explicit Skin(int stateCount = 1);

    // Any count but 0, 1, 4 and 8 prints an error and throws the integer 1.
    void setStateCount(int count);
    // index 0-7; grows the state count as the index needs, then fills undefined states.
    void setState(int index, const Rect& area, const uint16_t border[4], unsigned textColour,
                  unsigned backColour, const Point& textOffset);
    void setState(int index, const SkinState& state);
    // Copies defined states into undefined ones by the fallback table {0, 0, 0, 0, 0, 4, 4, 3}.
    void fillStates();

    int getStateCount() const { return static_cast<int>(states.size()); }
    // The record a widget state (0-7) is drawn with: state 0 for one state, state & 3 for four.
    const SkinState& getState(int state) const;
    int getFontSize() const { return fontSize; }

    std::vector<SkinState> states;
    unsigned definedMask = 0; // bit i: state i was set by setState
    const Font* font = nullptr;
    int fontSize = 0;
    int alignment = 5; // bits 0-1: 1 left, 2 right, 3 centre; bits 2-3: 4 top, 8 bottom, 12 middle
    int image = -1;    // renderer image; -1 draws nothing

    // The widgets drawing with the skin, so that a replaced one can go once none does; a copy
    // starts with none. Each widget shares the counter, so a widget outliving its skin (one
    // its caller freed first) counts into the counter, never into the freed skin.
    class Users {
    public:
        Users() = default;
        Users(const Users&) {}
        Users& operator=(const Users&) { return *this; }
        int count() const { return *counter; }
        std::shared_ptr<int> share() const { return counter; }

    private:
        std::shared_ptr<int> counter = std::make_shared<int>(0);
    } users;
};

} // namespace gui
