#pragma once

// Game states and their components: what the main loop updates every step and draws every frame.

#include <base/vec.h>

#include <vector>

namespace base {

class GameState;
class StateManager;

// Something that lives in a game state. Components are reference counted by the states that
// list them and deleted when the last of those lets go.
class GameStateComponent {
public:
    GameStateComponent(int updateOrder, int drawOrder, int persistent = 0);
    virtual ~GameStateComponent() = default;
    GameStateComponent(const GameStateComponent&) = delete;
    GameStateComponent& operator=(const GameStateComponent&) = delete;

    virtual void entered() {}
    virtual void left() {}
    virtual void update() = 0;
    virtual void draw() = 0;
    virtual void resized(const Point& size) { (void)size; }
    virtual void focusChanged(bool focused) { (void)focused; }

    // Bits of the owning state's per-frame flag word that components set for the ones after
    // them: the keyboard is taken (a text box, the console or a conversation has it), the
    // pointer is over a GUI widget, a widget took the mouse wheel, an overlay is active.
    enum StateFlag : int { KEYBOARD_TAKEN = 1, POINTER_OVER_GUI = 2, WHEEL_TAKEN = 4, OVERLAY_ACTIVE = 32 };

    // The owning state's per-frame flag word.
    void setStateFlags(int bits);
    bool testStateFlags(int bits) const;
    GameState* getState() const { return m_owner; }

    int getUpdateOrder() const { return m_updateOrder; }
    int getDrawOrder() const { return m_drawOrder; }
    bool isPersistent() const { return m_persistent == 1; }
    int getReferenceCount() const { return m_references; }

private:
    friend class GameState;
    friend class StateManager;
    GameState* m_owner = nullptr;
    int m_persistent;
    int m_references = 0;
    int m_updateOrder;
    int m_drawOrder;
};

// A state: itself a component, holding its components ascending by update and by draw order.
class GameState : public GameStateComponent {
public:
    // keep = false: the state deletes itself once another state has replaced it.
    explicit GameState(bool keep = true);
    ~GameState() override;

    void update() override {}
    void draw() override {}

    // Lists the component after every component of lower or equal order and takes a reference.
    void addComponent(GameStateComponent* component);
    // Unlists the first occurrence; a component whose last reference goes is deleted.
    void removeComponent(GameStateComponent* component);
    // Whether the update list holds the component.
    bool hasComponent(const GameStateComponent* component) const;

    // Asks the manager to switch to the state at its next update; null quits.
    void setNextState(GameState* state);
    GameState* getPreviousState() const;

    // The first component in update order of type T (or derived from it).
    template <class T>
    T* getComponent() const {
        for (GameStateComponent* c : m_updateList) {
            if (T* t = dynamic_cast<T*>(c)) return t;
        }
        return nullptr;
    }

    const std::vector<GameStateComponent*>& getUpdateList() const { return m_updateList; }
    const std::vector<GameStateComponent*>& getDrawList() const { return m_drawList; }
    StateManager* getManager() const { return m_manager; }
    int getFlags() const { return m_flags; }
    bool isDeletedWhenLeft() const { return m_deleteWhenLeft; }

private:
    friend class GameStateComponent;
    friend class StateManager;
    // Drops one reference; deletes the component at 0 unless it is this state.
    void release(GameStateComponent* component);

    StateManager* m_manager = nullptr;
    int m_flags = 0;
    std::vector<GameStateComponent*> m_updateList;
    std::vector<GameStateComponent*> m_drawList;
    bool m_deleteWhenLeft;
};

} // namespace base
