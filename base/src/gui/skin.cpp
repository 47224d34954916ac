/*
 * Keeps the look of a skin per state and fills the gaps between the states that were set. setState
 * grows the table if needed, marks the state's bit in definedMask and runs fillStates, which
 * copies set states into unset slots. getState can therefore read a slot without looking at the
 * mask.
 */
#include <gui/skin.h>

#include <base/print.h>

#include <cstdio>

namespace gui {

namespace {
// Source slot for each unset state. No entry points to a higher index, so the single ascending
// pass in fillStates reads sources that are already settled: 4 is filled before 5 and 6 copy it.
const int fallback[8] = {0, 0, 0, 0, 0, 4, 4, 3};
const SkinState defaultState;
} // namespace

Skin::Skin(int stateCount) : states(stateCount > 0 ? stateCount : 0) {}

void Skin::setStateCount(int count) {
    if (count == 0) {
        definedMask = 0;
        count = 1;
    }
    if (count != 1 && count != 4 && count != 8) {
        base::print("Error: count %d\n", count);
        throw 1;
    }
    if (count > getStateCount()) {
        states.resize(count);
    } else {
        states.resize(count);
        // Dropped slots lose their bits, so growing again treats them as unset.
        definedMask &= ~(0xFFu << count);
    }
}

void Skin::setState(int index, const Rect& area, const uint16_t border[4], unsigned textColour,
                    unsigned backColour, const Point& textOffset) {
    SkinState s;
    s.rect = area;
    for (int i = 0; i < 4; ++i) s.border[i] = border[i];
    s.textColour = textColour;
    s.backColour = backColour;
    s.textOffset = textOffset;
    setState(index, s);
}

void Skin::setState(int index, const SkinState& state) {
    if (index < 0 || index > 7) {
        base::print("Error: skin state %d is not 0 to 7\n", index);
        return;
    }
    int needed = index == 0 ? 1 : index < 4 ? 4 : 8;
    if (getStateCount() < needed) setStateCount(needed);
    states[index] = state;
    definedMask |= 1u << index;
    fillStates();
}

void Skin::fillStates() {
    const int count = getStateCount();
    if (!(definedMask & 1) && count > 1) {
        for (int i = 1; i < count; ++i) {
            if (definedMask & (1u << i)) {
                states[0] = states[i];
                break;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        if (!(definedMask & (1u << i)) && fallback[i] != i) states[i] = states[fallback[i]];
    }
}

const SkinState& Skin::getState(int state) const {
    const int count = getStateCount();
    // With four states the higher bits are ignored, so state 6 reads slot 2.
    int i = count == 1 ? 0 : count == 4 ? (state & 3) : state;
    if (i < 0 || i >= count) return count > 0 ? states[0] : defaultState;
    return states[i];
}

} // namespace gui
