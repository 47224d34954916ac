#pragma once

// Current, next and previous game state, and the switch between them.

#include <base/vec.h>

namespace base {

class GameState;

class StateManager {
public:
    StateManager() = default;
    // States it still knows forget it, so they may outlive it.
    ~StateManager();
    StateManager(const StateManager&) = delete;
    StateManager& operator=(const StateManager&) = delete;

    void setNext(GameState* state);
    void clearNext() { m_next = nullptr; }

    // Performs a pending switch, then updates the current state's components.
    void update();
    void draw();
    void resized(const Point& size);
    void focusChanged(bool focused);

    GameState* getCurrent() const { return m_current; }
    GameState* getNext() const { return m_next; }
    GameState* getPrevious() const { return m_previous; }

private:
    friend class GameState;
    void forget(GameState* state);

    GameState* m_current = nullptr;
    GameState* m_next = nullptr;
    GameState* m_previous = nullptr;
};

} // namespace base
