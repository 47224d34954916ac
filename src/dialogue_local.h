#pragma once

// What the dialogue reader (dialoguereader.cpp) and the view (dialogue.cpp) share: the names
// of a node's members and the values of its speaker.

#include <script/nametable.h>

#include <cstdint>

namespace dialogue {

// A node's member names, interned.
struct Ids {
    uint32_t speaker = script::NameTable::intern("speaker");
    uint32_t text = script::NameTable::intern("text");
    uint32_t condition = script::NameTable::intern("condition");
    uint32_t effect = script::NameTable::intern("effect");
    uint32_t children = script::NameTable::intern("children");
};

// The members a node can have: text, speaker, condition, effect and children.
constexpr uint32_t nodeMembers = 5;

// Interned at start by the reader's source, before the scripts' names, so that a node's members
// stay within its record's dense table.
inline const Ids& ids() {
    static const Ids table;
    return table;
}

// A node's "speaker": who says the line.
constexpr int partnerSpeaker = 0; // "npc:", the other party
constexpr int playerSpeaker = 1;  // "me:", the player

} // namespace dialogue
