#pragma once

// Short texts that rise from a point in the world and fade out, such as the "Ouch" of a
// character that is hit: GUI labels placed every step at the screen projection of their
// point. One persistent component, found through getInstance; texts are queued by add.

#include <base/gamestate.h>
#include <base/thread.h>
#include <base/vec.h>

#include <memory>
#include <vector>

namespace base {
class Camera;
}
namespace gui {
class Label;
class Root;
class Widget;
} // namespace gui

class FloatingText : public base::GameStateComponent {
public:
    // Texts live `duration` seconds of frame time and rise `riseSpeed` world units a second.
    FloatingText(float duration, float riseSpeed);
    // Removes the texts' container from the GUI, so the GUI root must still exist: in a state
    // this component (update order -30) is released before the GUI component (-20).
    ~FloatingText() override;

    static FloatingText* getInstance() { return s_instance; }

    // Queues a text of colour 0xRRGGBB at a world point; nothing without an instance that has
    // found its GUI root. Main thread only: it creates the label from the GUI's "label"
    // template, and without that template or skin it shows nothing (warning once).
    static void add(const char* text, unsigned colour, const vec3& position);
    // Drops every text on screen; texts queued since the last update stay.
    static void reset();

    // Finds the state's GUI root and its scene's camera "default"; true when both were found.
    bool attach();

    void entered() override { attach(); }
    void update() override;
    void draw() override {}

    size_t getTextCount() const { return m_entries.size(); }
    gui::Widget* getContainer() const { return m_container; }

private:
    struct Pending {
        std::unique_ptr<gui::Label> label;
        vec3 position;
    };
    struct Entry {
        gui::Label* label; // owned by the container; null once expired
        vec3 position;
        float age;
    };

    std::vector<Entry> m_entries;   // oldest first
    std::vector<Pending> m_pending; // guarded by m_lock
    gui::Root* m_root = nullptr;    // not owned
    gui::Widget* m_container;       // owned here while detached, by the GUI tree once attached
    std::unique_ptr<gui::Widget> m_detached;
    base::Camera* m_camera = nullptr; // not owned
    float m_duration;
    float m_riseSpeed;
    base::Mutex m_lock;
    bool m_warned = false;
    float m_lastTime = -1; // the game time of the last update; negative before the first

    static FloatingText* s_instance;
};
