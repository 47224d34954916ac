#include <base/gamestate.h>
#include <base/statemanager.h>

#include <algorithm>
#include <initializer_list>

namespace base {

GameStateComponent::GameStateComponent(int updateOrder, int drawOrder, int persistent)
    : m_persistent(persistent), m_updateOrder(updateOrder), m_drawOrder(drawOrder) {}

void GameStateComponent::setStateFlags(int bits) {
    if (m_owner) m_owner->m_flags |= bits;
}

bool GameStateComponent::testStateFlags(int bits) const {
    return m_owner && (m_owner->m_flags & bits) != 0;
}

GameState::GameState(bool keep) : GameStateComponent(0, 0, 0), m_deleteWhenLeft(!keep) {
    addComponent(this);
}

GameState::~GameState() {
    // Components may unlist themselves from their destructors, so work on the detached list.
    std::vector<GameStateComponent*> list;
    list.swap(m_updateList);
    m_drawList.clear();
    for (GameStateComponent* c : list) {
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
    if (u != m_updateList.end()) {
        m_updateList.erase(u);
        release(component);
    }
}

bool GameState::hasComponent(const GameStateComponent* component) const {
    return std::find(m_updateList.begin(), m_updateList.end(), component) != m_updateList.end();
}

void GameState::release(GameStateComponent* component) {
    if (--component->m_references <= 0 && component != this) delete component;
}

void GameState::setNextState(GameState* state) {
    if (state) state->m_manager = m_manager;
    if (m_manager) m_manager->m_next = state;
}

GameState* GameState::getPreviousState() const {
    return m_manager ? m_manager->m_previous : nullptr;
}

StateManager::~StateManager() {
    for (GameState* state : {m_current, m_next, m_previous}) {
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
        for (size_t i = 0; i < next->m_updateList.size(); ++i) next->m_updateList[i]->entered();
        m_current = next;
        if (m_previous && m_previous->m_deleteWhenLeft) delete m_previous;
    }
    if (GameState* state = m_current) {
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
