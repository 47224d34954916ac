/*
 * Shows short-lived labels at points in the world, which rise and fade until m_duration has
 * passed. add() makes a label and queues it under m_lock; update() moves the queue into the
 * container and the entry list, then projects each entry to the screen. The labels hang in one
 * container widget, owned by the object until attach() finds a GUI root and hands it to that tree;
 * the destructor takes it back. The static calls reach the object through s_instance and do
 * nothing without one.
 */
#include <base/camera.h>
#include <base/compositorchain.h>
#include <base/game.h>
#include <base/print.h>
#include <base/scenecomponent.h>
#include <game/floatingtext.h>
#include <gui/guicomponent.h>
#include <gui/label.h>
#include <gui/root.h>
#include <gui/widget.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

FloatingText* FloatingText::s_instance = nullptr;

FloatingText::FloatingText(float duration, float riseSpeed)
    : GameStateComponent(-30, 0, 1), m_duration(duration), m_riseSpeed(riseSpeed) {
    s_instance = this;
    m_detached = std::make_unique<gui::Widget>(Rect(0, 0, 100, 100), nullptr);
    m_container = m_detached.get();
    m_container->setAnchor("tlrb");
    m_container->setTangible(0);
}

FloatingText::~FloatingText() {
    if (s_instance == this) s_instance = nullptr;
    if (!m_detached) {
        // The GUI tree gives the container back, and m_detached ends it.
        m_container->removeFromParent();
        m_detached.reset(m_container);
    }
}

void FloatingText::add(const char* text, unsigned colour, const vec3& position) {
    FloatingText* self = s_instance;
    // The root is known only after attach() has found the GUI, so text added before then is
    // dropped, not queued.
    if (!self || !self->m_root) return;
    if (!self->m_root->getTemplate("label") && !self->m_root->getSkin("label")) {
        if (!self->m_warned)
            base::print("Warning: No \"label\" template or skin in the GUI: floating text is not shown\n");
        self->m_warned = true;
        return;
    }
    std::unique_ptr<gui::Label> label(self->m_root->create<gui::Label>("label"));
    if (!label) return;
    label->setCaption(text);
    label->setColour(colour & 0xFFFFFFu, 1);
    label->setAlign(15);
    base::MutexLock lock(self->m_lock);
    self->m_pending.push_back({std::move(label), position});
}

void FloatingText::reset() {
    FloatingText* self = s_instance;
    if (!self) return;
    // Entries hold bare pointers to the container's labels, so both are emptied together. Labels
    // still in m_pending are left alone and appear at the next update.
    self->m_container->clear();
    self->m_entries.clear();
}

bool FloatingText::attach() {
    base::GameState* state = getState();
    if (!state) return false;
    if (auto* gui = state->getComponent<base::GUIComponent>()) m_root = gui->getRoot();
    if (auto* scene = state->getComponent<base::SceneComponent>()) {
        if (scene->getCompositor()) m_camera = scene->getCompositor()->getCamera("default");
    }
    // update() calls this again until a camera is found, so the container is moved only when it is
    // not under this root yet.
    if (m_root && m_container->getRoot() != m_root) {
        if (m_detached)
            m_detached.release();
        else
            m_container->removeFromParent();
        m_root->getRootWidget()->add(m_container, 0);
        m_container->setSize(m_root->getSize());
    }
    return m_root && m_camera;
}

void FloatingText::update() {
    if (!m_camera && !attach()) return;
    if (!m_root || !base::Game::getInstance()) return;
    {
        base::MutexLock lock(m_lock);
        for (Pending& p : m_pending) {
            gui::Label* label = p.label.release();
            m_container->add(label);
            m_entries.push_back({label, p.position, 0});
        }
        m_pending.clear();
    }
    // The game time since the last update: one step's length in the fixed-step loop, where a
    // slow frame runs several updates, each of which the frame time would count in full.
    const float now = base::Game::getTime();
    // A negative m_lastTime or a clock that went back gives no usable difference, so the frame
    // time stands in.
    const float dt = m_lastTime >= 0 && now >= m_lastTime ? now - m_lastTime : base::Game::getFrameTime();
    m_lastTime = now;
    const Point screen = base::Game::getSize();
    const vec3& eye = m_camera->getPosition();
    const vec3& back = m_camera->getDirection();
    for (Entry& e : m_entries) {
        if (!e.label) continue;
        e.age += dt;
        // The camera's direction points backwards, so a negative product means that the text lies
        // ahead of the eye.
        e.label->setVisible(back.dot(e.position - eye) < 0);
        if (e.age < m_duration) {
            const vec3 p(e.position.x, e.position.y + m_riseSpeed * e.age, e.position.z);
            const vec3 window = m_camera->project(p, screen);
            // Window y is measured from the bottom and the label's from the top: on a screen 600
            // high, 450 becomes 150.
            e.label->setPosition(static_cast<int>(std::floor(window.x)),
                                 static_cast<int>(std::floor(static_cast<float>(screen.y) - window.y)));
            // The alpha is the time left: with a duration of 3 it falls below 1 only after age 2.
            e.label->setAlpha(m_duration - e.age);
        } else {
            // The container gives the label back; it goes at the end of this block.
            e.label->removeFromParent();
            const std::unique_ptr<gui::Label> expired(std::exchange(e.label, nullptr));
        }
    }
    // Entries are added in order and age alike, so the expired ones form a run at the front.
    size_t expired = 0;
    while (expired < m_entries.size() && !m_entries[expired].label) ++expired;
    m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<long>(expired));
}
