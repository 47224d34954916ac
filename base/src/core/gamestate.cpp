/*
 * Keeps a game state's components in two lists, one ordered for updating and one for drawing, and
 * counts how many listings hold each component. Adding a component takes a reference and makes the
 * state its owner; removing it or destroying the state gives the reference back, and the last one
 * deletes the component. A state is also a component of itself, and it changes states through its
 * manager.
 */
#include <base/gamestate.h>
#include <base/statemanager.h>

#include <algorithm>

namespace base {

GameStateComponent::GameStateComponent(int updateOrder, int drawOrder, int persistent)
    : m_persistent(persistent), m_updateOrder(updateOrder), m_drawOrder(drawOrder) {}

void GameStateComponent::setStateFlags(int bits) {
    // The flags belong to the owning state, so its components share them; without an owner nothing
    // is set.
    if (m_owner) m_owner->m_flags |= bits;
}

bool GameStateComponent::testStateFlags(int bits) const {
    return m_owner && (m_owner->m_flags & bits) != 0;
}

GameState::GameState(bool keep) : GameStateComponent(0, 0, 0), m_deleteWhenLeft(!keep) {
    // Listing itself at order 0 places the state's own work among its components: negative orders
    // come before it, positive ones after.
    addComponent(this);
}

GameState::~GameState() {
    // Components may unlist themselves from their destructors, so work on the detached list.
    std::vector<GameStateComponent*> list;
    list.swap(m_updateList);
    m_drawList.clear();
    for (GameStateComponent* c : list) {
        // The state's own entry is skipped, as it is already being destroyed.
        if (c != this) release(c);
    }
    if (m_manager) m_manager->forget(this);
}

void GameState::addComponent(GameStateComponent* component) {
    if (!component) return;
    ++component->m_references;
    auto byUpdate =
        std::upper_bound(m_updateList.begin(), m_updateList.end(), component->m_updateOrder,
                         [](int order, const GameStateComponent* c) { return order < c->m_updateOrder; });
    m_updateList.insert(byUpdate, component);
    auto byDraw =
        std::upper_bound(m_drawList.begin(), m_drawList.end(), component->m_drawOrder,
                         [](int order, const GameStateComponent* c) { return order < c->m_drawOrder; });
    m_drawList.insert(byDraw, component);
    component->m_owner = this;
}

void GameState::removeComponent(GameStateComponent* component) {
    auto d = std::find(m_drawList.begin(), m_drawList.end(), component);
    if (d != m_drawList.end()) m_drawList.erase(d);
    auto u = std::find(m_updateList.begin(), m_updateList.end(), component);
    // The reference is given back only if the component was listed here, so removing a stranger
    // changes no count.
    if (u != m_updateList.end()) {
        m_updateList.erase(u);
        release(component);
    }
}

bool GameState::hasComponent(const GameStateComponent* component) const {
    return std::find(m_updateList.begin(), m_updateList.end(), component) != m_updateList.end();
}

void GameState::release(GameStateComponent* component) {
    // A component listed in two states has two references and outlives the first release. The
    // state never deletes itself through its own entry.
    if (--component->m_references <= 0 && component != this) delete component;
}

void GameState::setNextState(GameState* state) {
    // The new state needs the manager to be able to name its own successor in turn. A null state
    // clears the next one.
    if (state) state->m_manager = m_manager;
    if (m_manager) m_manager->m_next = state;
}

GameState* GameState::getPreviousState() const {
    return m_manager ? m_manager->m_previous : nullptr;
}

} // namespace base
