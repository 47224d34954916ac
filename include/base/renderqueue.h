#pragma once

// 256 render queues of drawables, each drawn in order of addition or sorted by a key first.
// Queue numbers are taken modulo 256.

#include <base/renderstate.h>

#include <utility>
#include <vector>

namespace base {

class Drawable;

class RenderQueue {
public:
    static constexpr int QUEUE_COUNT = 256;
    enum SortMode { UNSORTED = 0, ASCENDING = 1, DESCENDING = 2 };

    RenderQueue();
    RenderQueue(const RenderQueue&) = delete;
    RenderQueue& operator=(const RenderQueue&) = delete;

    void setSortMode(int queue, int mode) { m_sortModes[index(queue)] = mode; }
    int getSortMode(int queue) const { return m_sortModes[index(queue)]; }

    void add(Drawable* drawable, int queue) { m_queues[index(queue)].push_back(drawable); }
    // The first occurrence; the queue's last entry takes its place.
    void remove(Drawable* drawable, int queue);
    void clear();
    const std::vector<Drawable*>& getQueue(int queue) const { return m_queues[index(queue)]; }

    // Draws queues first to last, both included; nothing when first > last. A sorted queue
    // is ordered by the camera's position dotted with each drawable's translation (without a
    // camera it keeps its order) and stays in the sorted order.
    void flush(int first, int last);

    RenderState& getState() { return m_state; }
    const RenderState& getState() const { return m_state; }

private:
    static int index(int queue) { return queue & (QUEUE_COUNT - 1); }
    void sort(std::vector<Drawable*>& queue, int mode);

    std::vector<Drawable*> m_queues[QUEUE_COUNT];
    int m_sortModes[QUEUE_COUNT];
    RenderState m_state;
    std::vector<std::pair<float, Drawable*>> m_keys; // scratch of sort
};

} // namespace base
