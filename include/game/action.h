#pragma once

// The game's input actions: the indices the start-up binds keys to and the player, the
// dialogue view and the tests read.

namespace Action {
enum Index : unsigned {
    Up = 0,     // W, Up: walk away from the camera; the answer above
    Down = 1,   // S, Down: walk towards the camera; the answer below
    Left = 2,   // A, Left
    Right = 3,  // D, Right
    Use = 4,    // E, Enter: talk; confirm
    Attack = 5, // left Ctrl, X, Space: swing; confirm
};
} // namespace Action
