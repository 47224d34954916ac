#pragma once

// 256 render queues of drawables, each drawn in order of addition or sorted by a key first.
// Queue numbers are taken modulo 256.

#include <base/renderstate.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace base {

class Drawable;
class Material;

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
    // Optimised (off until set; the scene component sets it), with a camera: drawables whose kept bounds lie
    // outside the camera's view are skipped, and in an unsorted queue each run of drawables without blending
    // between blended ones is drawn material by material, the material with the nearest drawable first and
    // each material's drawables near to far, so that the depth test rejects hidden pixels before they are
    // shaded and materials are bound once. The picture is the same: only the order of opaque draws changes.
    void flush(int first, int last);
    void setOptimised(bool optimised) { m_optimised = optimised; }
    bool isOptimised() const { return m_optimised; }

    RenderState& getState() { return m_state; }
    const RenderState& getState() const { return m_state; }

private:
    static int index(int queue) { return queue & (QUEUE_COUNT - 1); }
    void sort(std::vector<Drawable*>& queue, int mode);
    // The drawables of the queue to draw, in the order to draw them.
    const std::vector<Drawable*>& arrange(const std::vector<Drawable*>& queue, bool reorder);

    struct Entry {
        float groupDistance; // the nearest drawable's of the same material in its run
        float distance;      // squared, from the camera to the drawable's centre
        Material* material;
        size_t run;   // runs of opaque drawables are split by blended ones
        size_t index; // in the queue: blended drawables keep their place
        Drawable* drawable;
    };

    std::vector<Drawable*> m_queues[QUEUE_COUNT];
    int m_sortModes[QUEUE_COUNT];
    RenderState m_state;
    std::vector<std::pair<float, Drawable*>> m_keys; // scratch of sort
    std::vector<Entry> m_entries;                    // scratch of arrange
    std::vector<Drawable*> m_drawn;                  // scratch of arrange
    bool m_optimised = false;
};

} // namespace base
