#pragma once

// Item ids and kinds of the sound system's banks: an item id is what `audio::play` and
// `audio::stop` take besides a name.

namespace audio {

class AudioSystem;

enum ItemType { SOUND = 1, BASIC_GROUP = 2, RANDOM_GROUP = 3, SEQUENCE_GROUP = 4, SWITCH_GROUP = 5 };
enum SoundFlags { LOOP = 1, STREAM = 4 };

// An item id is (bank index << 20) | slot.
constexpr int itemSlotBits = 20;
constexpr int itemSlotMask = (1 << itemSlotBits) - 1;
inline int makeItemId(int bank, int slot) {
    return (bank << itemSlotBits) | slot;
}

} // namespace audio
