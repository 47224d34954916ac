#include <base/autovariables.h>
#include <base/camera.h>
#include <base/drawable.h>
#include <base/renderqueue.h>

#include <algorithm>

namespace base {

RenderQueue::RenderQueue() {
    std::fill(std::begin(m_sortModes), std::end(m_sortModes), 0);
}

void RenderQueue::remove(Drawable* drawable, int queue) {
    std::vector<Drawable*>& q = m_queues[index(queue)];
    auto it = std::find(q.begin(), q.end(), drawable);
    if (it == q.end()) return;
    *it = q.back();
    q.pop_back();
}

void RenderQueue::clear() {
    for (std::vector<Drawable*>& q : m_queues) q.clear();
}

void RenderQueue::sort(std::vector<Drawable*>& queue, int mode) {
    const Camera* camera = m_state.getCamera();
    if (!camera || queue.size() < 2) return;
    const vec3& eye = camera->getPosition();
    m_keys.clear();
    for (Drawable* d : queue) {
        const float* m = d->getTransformMatrix()->m;
        m_keys.emplace_back(eye.x * m[12] + eye.y * m[13] + eye.z * m[14], d);
    }
    if (mode == ASCENDING)
        std::sort(m_keys.begin(), m_keys.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    else
        std::sort(m_keys.begin(), m_keys.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < queue.size(); ++i) queue[i] = m_keys[i].second;
}

void RenderQueue::flush(int first, int last) {
    const int from = index(first), to = index(last);
    AutoVariableSource* autos = m_state.getAutoVariables();
    for (int n = from; n <= to; ++n) {
        std::vector<Drawable*>& queue = m_queues[n];
        if (queue.empty()) continue;
        if (m_sortModes[n] == ASCENDING || m_sortModes[n] == DESCENDING) sort(queue, m_sortModes[n]);
        for (size_t i = 0; i < queue.size(); ++i) {
            Drawable* d = queue[i];
            autos->setModelMatrix(*d->getTransformMatrix());
            autos->setCustomData(static_cast<const float*>(d->getCustomData()));
            d->draw(m_state);
        }
    }
}

} // namespace base
