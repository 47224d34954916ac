/*
 * Switches between game states and forwards update, draw, resize and focus calls to the components
 * of the current one. setNext() only records the wanted state; the next update() performs the
 * switch, calling left() on the old components, carrying persistent ones over, calling entered()
 * on the new list and then updating it in the same call.
 */
#include <base/gamestate.h>
#include <base/statemanager.h>

#include <initializer_list>

namespace base {

StateManager::~StateManager() {
    for (GameState* state : {m_current, m_next, m_previous}) {
        // A state may since have been given to another manager, whose pointer must stay.
        if (state && state->m_manager == this) state->m_manager = nullptr;
    }
}

void StateManager::setNext(GameState* state) {
    if (state) state->m_manager = this;
    m_next = state;
}

void StateManager::forget(GameState* state) {
    if (m_current == state) m_current = nullptr;
    if (m_next == state) m_next = nullptr;
    if (m_previous == state) m_previous = nullptr;
}

// The lists are walked by index: a component may add or remove components while it runs.
void StateManager::update() {
    if (m_next != m_current) {
        // The state dropping out of the previous slot loses its manager unless it is still in use.
        // Going A, B, C clears A's; going A, B, A keeps it.
        if (m_previous && m_previous != m_current && m_previous != m_next) m_previous->m_manager = nullptr;
        m_previous = m_current;
        GameState* old = m_current;
        if (old) {
            for (size_t i = 0; i < old->m_updateList.size(); ++i) old->m_updateList[i]->left();
        }
        GameState* next = m_next;
        if (!next) {
            m_current = nullptr;
            if (old && old->m_deleteWhenLeft) delete old;
            return;
        }
        if (old) {
            for (size_t i = 0; i < old->m_updateList.size(); ++i) {
                GameStateComponent* c = old->m_updateList[i];
                if (!c->isPersistent()) continue;
                // A state switched back to may still list it from last time.
                if (next->hasComponent(c))
                    c->m_owner = next;
                else
                    next->addComponent(c);
            }
        }
        // m_current still names the old state during these calls.
        for (size_t i = 0; i < next->m_updateList.size(); ++i) next->m_updateList[i]->entered();
        m_current = next;
        // Reads the member again rather than old, since forget() may have cleared it during the
        // callbacks.
        if (m_previous && m_previous->m_deleteWhenLeft) delete m_previous;
    }
    if (GameState* state = m_current) {
        // Flags set earlier, also by entered(), are gone before the components update.
        state->m_flags = 0;
        for (size_t i = 0; i < state->m_updateList.size(); ++i) state->m_updateList[i]->update();
    }
}

void StateManager::draw() {
    if (GameState* state = m_current) {
        for (size_t i = 0; i < state->m_drawList.size(); ++i) state->m_drawList[i]->draw();
    }
}

void StateManager::resized(const Point& size) {
    if (GameState* state = m_current) {
        for (size_t i = 0; i < state->m_updateList.size(); ++i) state->m_updateList[i]->resized(size);
    }
}

void StateManager::focusChanged(bool focused) {
    if (GameState* state = m_current) {
        for (size_t i = 0; i < state->m_updateList.size(); ++i) state->m_updateList[i]->focusChanged(focused);
    }
}

} // namespace base
