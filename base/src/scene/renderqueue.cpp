/*
 * Keeps drawables in numbered queues and draws a range of them in order. A flush may sort a queue
 * by its mode, then, when optimising with a camera, culls it and groups unsorted drawables by
 * material to save state changes. Each drawable's matrix and custom data go to the shared auto
 * variables just before it draws. Queues keep their contents after a flush until they are cleared,
 * and the sorting buffers are members so their storage is reused.
 */
#include <base/autovariables.h>
#include <base/camera.h>
#include <base/drawable.h>
#include <base/material.h>
#include <base/renderqueue.h>

#include <algorithm>
#include <functional>

namespace base {

namespace {

// Where the drawable is: the centre of its box once computed, else its matrix's translation.
vec3 placeOf(const Drawable& d) {
    // A box that is still all zeros counts as not computed, even though it may pass as valid.
    const BoundingBox& b = d.getBounds();
    const bool computed = b.isValid() && (b.min.x != 0 || b.min.y != 0 || b.min.z != 0 || b.max.x != 0 ||
                                          b.max.y != 0 || b.max.z != 0);
    if (computed) return b.centre();
    const float* m = d.getTransformMatrix()->m;
    return vec3(m[12], m[13], m[14]);
}

} // namespace

RenderQueue::RenderQueue() {
    std::fill(std::begin(m_sortModes), std::end(m_sortModes), 0);
}

// The last drawable takes the freed place, so the order is not kept. Only the first occurrence
// goes; an absent drawable changes nothing.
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

// Returns the drawables to draw without changing the queue. The result is a member buffer, valid
// until the next call. The camera must be set and its frustum up to date, which flush sees to.
const std::vector<Drawable*>& RenderQueue::arrange(const std::vector<Drawable*>& queue, bool reorder) {
    const Camera* camera = m_state.getCamera();
    const vec3& eye = camera->getPosition();
    const int schemeId = m_state.getSchemeId();
    Material* override = m_state.getMaterialOverride();
    m_entries.clear();
    size_t run = 0;
    for (size_t i = 0; i < queue.size(); ++i) {
        Drawable* d = queue[i];
        // Only drawables that keep their bounds can be culled; the box of any other may be out of
        // date.
        if (d->areBoundsKept() && camera->testBox(d->getBounds()) == 0) continue;
        // An override gives all drawables one material, so within a run the order then comes down
        // to distance.
        Material* material = override ? override : d->getMaterial();
        const MaterialScheme* scheme = nullptr;
        if (material) {
            scheme = material->getSchemeById(schemeId);
            if (!scheme) scheme = material->getScheme(0);
        }
        // A blended drawable is a run of its own, so that it keeps its place.
        const bool blended = scheme && scheme->getBlend().enabled;
        // Stepping before and after fences the drawable off: opaque A and B, blended C, opaque D
        // get runs 0, 0, 1 and 2, and sorting never crosses a run.
        if (blended) ++run;
        const vec3 offset = placeOf(*d) - eye;
        m_entries.push_back({0, offset.dot(offset), material, run, i, d});
        if (blended) ++run;
    }
    if (reorder && m_entries.size() > 1) {
        // Unrelated pointers have a guaranteed total order with std::less, but not with a plain
        // comparison.
        const std::less<const Material*> before;
        auto byMaterial = [&before](const Entry& a, const Entry& b) {
            if (a.run != b.run) return a.run < b.run;
            if (a.material != b.material) return before(a.material, b.material);
            if (a.distance != b.distance) return a.distance < b.distance;
            // The queue index settles ties, so equal drawables come out in the same order each
            // time.
            return a.index < b.index;
        };
        std::sort(m_entries.begin(), m_entries.end(), byMaterial);
        // The first sort put the nearest drawable of each group in front, so its distance is
        // handed down to the rest of the group.
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const bool first = i == 0 || m_entries[i - 1].run != m_entries[i].run ||
                               m_entries[i - 1].material != m_entries[i].material;
            m_entries[i].groupDistance = first ? m_entries[i].distance : m_entries[i - 1].groupDistance;
        }
        // Groups now go nearest first but stay whole: material X at squared distances 4 and 100
        // and Y at 9 give X, X, Y. Groups at equal distance fall back to the material order, so
        // they do not mix.
        std::sort(m_entries.begin(), m_entries.end(), [&](const Entry& a, const Entry& b) {
            if (a.run != b.run) return a.run < b.run;
            if (a.groupDistance != b.groupDistance) return a.groupDistance < b.groupDistance;
            return byMaterial(a, b);
        });
    }
    m_drawn.clear();
    for (const Entry& e : m_entries) m_drawn.push_back(e.drawable);
    return m_drawn;
}

void RenderQueue::flush(int first, int last) {
    const int from = index(first), to = index(last);
    AutoVariableSource* autos = m_state.getAutoVariables();
    Camera* camera = m_state.getCamera();
    const bool arranged = m_optimised && camera;
    // The box tests in arrange read the frustum, so it is brought up to date once before the first
    // queue.
    if (arranged) camera->updateFrustum();
    RenderState::DrawnBoxes* record = m_state.recordDrawn();
    for (int n = from; n <= to; ++n) {
        std::vector<Drawable*>& queue = m_queues[n];
        if (queue.empty()) continue;
        if (m_sortModes[n] == ASCENDING || m_sortModes[n] == DESCENDING) sort(queue, m_sortModes[n]);
        // Only an unsorted queue may be regrouped. One sorted by mode keeps its order and merely
        // loses what is culled.
        const std::vector<Drawable*>& drawn = arranged ? arrange(queue, m_sortModes[n] == UNSORTED) : queue;
        for (size_t i = 0; i < drawn.size(); ++i) {
            Drawable* d = drawn[i];
            // Both must be set before the draw call, so that the auto variables describe this
            // drawable when its material is bound.
            autos->setModelMatrix(*d->getTransformMatrix());
            autos->setCustomData(static_cast<const float*>(d->getCustomData()));
            if (record) record->add(*d);
            d->draw(m_state);
        }
    }
}

} // namespace base
