/*
 * Answers ray and swept-sphere casts by narrowing the objects with a grid over x and z before
 * asking them for hits. An object that can be hit gets an entry whose number it carries, and a
 * move only marks that entry stale. The next cast first retakes stale boxes, lists them in cells
 * or among the large ones, and rebuilds the grid if one falls outside it. It then gathers the
 * entries near the path, sorts them by place and asks them in turn. An entry's flags and cell
 * range must agree with the id lists, so they change together.
 */
#include "castindex_local.h"

#include <algorithm>
#include <cmath>

namespace {

// Boxes and paths are grown by these shares of the coordinates beside the query's radius, far
// beyond what rounding moves a hit in the objects' own frames, so that an object left out
// could not have been hit.
constexpr double BASE_MARGIN = 1e-3;
// At a coordinate of 1000 the two add up to 0.001 + 0.1, so the margin grows along with the
// rounding error of large floats.
constexpr double SHARE_MARGIN = 1e-4;

double largest(const vec3& v) {
    return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
}

bool isFinite(const BoundingBox& b) {
    return std::isfinite(b.min.x) && std::isfinite(b.min.y) && std::isfinite(b.min.z) &&
           std::isfinite(b.max.x) && std::isfinite(b.max.y) && std::isfinite(b.max.z);
}

// Whether the path o + d t, 0 <= t <= length (which may be infinite), comes within grow of
// the box on every axis.
bool pathMeetsBox(const double o[3], const double d[3], double length, const BoundingBox& box, double grow) {
    const double lo[3] = {box.min.x - grow, box.min.y - grow, box.min.z - grow};
    const double hi[3] = {box.max.x + grow, box.max.y + grow, box.max.z + grow};
    double near = 0, far = length;
    for (int i = 0; i < 3; ++i) {
        // Dividing by a zero direction could give NaN, so a still axis only needs its start
        // between the two sides.
        if (d[i] == 0) {
            if (o[i] < lo[i] || o[i] > hi[i]) return false;
            continue;
        }
        double t1 = (lo[i] - o[i]) / d[i], t2 = (hi[i] - o[i]) / d[i];
        if (t1 > t2) std::swap(t1, t2);
        // Narrows the stretch of t that lies inside the box on the axes so far. From x = 0 along
        // +x, a box from 3 to 5 grown by 0.5 leaves 2.5 to 5.5; with a length of 2, far stays 2
        // and the path misses.
        near = std::max(near, t1);
        far = std::min(far, t2);
        if (near > far) return false;
    }
    return true;
}

// The coordinate on one axis at t; a still axis keeps its start even at an infinite t.
double along(double o, double d, double t) {
    return d == 0 ? o : o + d * t;
}

} // namespace

CastIndex::~CastIndex() {
    // Listed objects are written to here, so an object must be removed before it is destroyed.
    for (Entry& e : m_entries) {
        if (!e.object) continue;
        e.object->m_castIndex = nullptr;
        e.object->m_castEntry = -1;
    }
}

void CastIndex::add(Object* object, size_t place) {
    // An object belongs to one index at a time; one already linked, here or elsewhere, is left as
    // it is.
    if (!object || object->m_castIndex) return;
    BoundingBox box;
    const Object::Reach reach = object->getReach(box);
    if (reach == Object::Reach::NOWHERE) return;
    uint32_t id;
    // Entry numbers are reused, which keeps the numbers held by other objects and lists valid.
    if (!m_free.empty()) {
        id = m_free.back();
        m_free.pop_back();
    } else {
        id = static_cast<uint32_t>(m_entries.size());
        m_entries.emplace_back();
    }
    Entry& e = m_entries[id];
    // A fresh entry starts stale, with an empty cell range and stamp 0, which no running cast
    // uses.
    e = Entry();
    e.object = object;
    e.place = place;
    e.reach = reach;
    object->m_castIndex = this;
    object->m_castEntry = static_cast<int>(id);
    if (reach == Object::Reach::ANYWHERE) {
        // An entry that can be hit anywhere needs no box, so it never waits in m_stale.
        e.stale = false;
        m_anywhere.push_back(id);
    } else {
        m_stale.push_back(id);
    }
}

void CastIndex::remove(Object* object) {
    if (!object || object->m_castIndex != this) return;
    const auto id = static_cast<uint32_t>(object->m_castEntry);
    Entry& e = m_entries[id];
    // Must come before the entry is reset, since the cell range and the large flag tell where the
    // id is listed.
    unlist(id);
    if (e.reach == Object::Reach::ANYWHERE) eraseValue(m_anywhere, id);
    if (e.stale) eraseValue(m_stale, id);
    e = Entry();
    m_free.push_back(id);
    object->m_castIndex = nullptr;
    object->m_castEntry = -1;
}

void CastIndex::setPlace(Object* object, size_t place) {
    if (object && object->m_castIndex == this)
        m_entries[static_cast<size_t>(object->m_castEntry)].place = place;
}

void CastIndex::moved(Object* object) {
    if (!object || object->m_castIndex != this) return;
    const auto id = static_cast<uint32_t>(object->m_castEntry);
    Entry& e = m_entries[id];
    // The flag keeps an id from standing in m_stale twice, however often the object moves between
    // casts.
    if (e.stale || e.reach != Object::Reach::BOX) return;
    e.stale = true;
    m_stale.push_back(id);
}

// Fills the gap with the last id instead of shifting the rest. This changes the order of the list,
// which does no harm because a cast sorts what it finds by place.
void CastIndex::eraseValue(std::vector<uint32_t>& list, uint32_t value) {
    const auto at = std::find(list.begin(), list.end(), value);
    if (at == list.end()) return;
    *at = list.back();
    list.pop_back();
}

void CastIndex::refresh() {
    // Taking a box derives the node's matrix, which marks its children changed: they join
    // the list behind it.
    for (size_t i = 0; i < m_stale.size(); ++i) take(m_stale[i]);
    m_stale.clear();
    // Waits until the stale boxes are all taken, so that one rebuild covers them together.
    if (m_rebuild) rebuild();
}

void CastIndex::take(uint32_t id) {
    Entry& e = m_entries[id];
    if (!e.object || !e.stale) return;
    e.stale = false;
    unlist(id);
    BoundingBox box;
    // Starts from an empty box: if getReach leaves it so, the entry is listed nowhere and box
    // casts pass it by.
    box.invalidate();
    e.object->getReach(box);
    if (box.isValid()) {
        // A box whose largest coordinate is 100 grows by 0.001 + 0.01 = 0.011 on every side.
        const float margin =
            static_cast<float>(BASE_MARGIN + SHARE_MARGIN * std::max(largest(box.min), largest(box.max)));
        box.min -= vec3(margin, margin, margin);
        box.max += vec3(margin, margin, margin);
    }
    e.box = box;
    list(id);
}

void CastIndex::unlist(uint32_t id) {
    Entry& e = m_entries[id];
    if (e.large) eraseValue(m_large, id);
    // An unlisted entry has the range 0 to -1, so the loops do nothing. The range must refer to
    // the current grid, which is why rebuild resets it whenever the cells are replaced.
    for (int z = e.z0; z <= e.z1; ++z)
        for (int x = e.x0; x <= e.x1; ++x) eraseValue(cell(x, z), id);
    e.large = false;
    e.x1 = e.z1 = -1;
    e.x0 = e.z0 = 0;
}

bool CastIndex::fits(const BoundingBox& box) const {
    // Without a grid nothing fits, so the first finite box asks for one to be built.
    return m_columns > 0 && box.min.x >= m_x && box.min.z >= m_z && box.max.x <= m_x + m_columns * m_cell &&
           box.max.z <= m_z + m_rows * m_cell;
}

int CastIndex::column(double x) const {
    // The limits are compared as doubles before the conversion, since an infinite or huge
    // coordinate would not fit an int. A box side exactly on the far edge goes to the last column.
    const double i = std::floor((x - m_x) / m_cell);
    return i < 0 ? 0 : i >= m_columns ? m_columns - 1 : static_cast<int>(i);
}

int CastIndex::row(double z) const {
    const double i = std::floor((z - m_z) / m_cell);
    return i < 0 ? 0 : i >= m_rows ? m_rows - 1 : static_cast<int>(i);
}

void CastIndex::list(uint32_t id) {
    Entry& e = m_entries[id];
    if (!e.box.isValid()) return;
    if (!isFinite(e.box)) {
        e.large = true;
        m_large.push_back(id);
        return;
    }
    if (!fits(e.box)) {
        // The entry is in no cell for now; refresh rebuilds the grid before the cast reads it.
        m_rebuild = true;
        return;
    }
    const int x0 = column(e.box.min.x), z0 = row(e.box.min.z), x1 = column(e.box.max.x),
              z1 = row(e.box.max.z);
    // 16 by 16 cells make 256 and stay in the grid; 17 by 16 make 272 and go to m_large, which
    // keeps a move of a huge box cheap.
    if (static_cast<size_t>(x1 - x0 + 1) * static_cast<size_t>(z1 - z0 + 1) > MAX_SPAN) {
        e.large = true;
        m_large.push_back(id);
        return;
    }
    e.x0 = x0;
    e.z0 = z0;
    e.x1 = x1;
    e.z1 = z1;
    for (int z = z0; z <= z1; ++z)
        for (int x = x0; x <= x1; ++x) cell(x, z).push_back(id);
}

void CastIndex::rebuild() {
    // Cleared first because list sets it again for a box that still does not fit, which is checked
    // at the end.
    m_rebuild = false;
    double x0 = INFINITY, z0 = INFINITY, x1 = -INFINITY, z1 = -INFINITY;
    for (Entry& e : m_entries) {
        // The old cells are about to be dropped, so the ranges are forgotten rather than unlisted
        // one by one.
        e.large = false;
        e.x1 = e.z1 = -1;
        e.x0 = e.z0 = 0;
        if (!e.object || e.reach != Object::Reach::BOX || !e.box.isValid() || !isFinite(e.box)) continue;
        x0 = std::min(x0, static_cast<double>(e.box.min.x));
        z0 = std::min(z0, static_cast<double>(e.box.min.z));
        x1 = std::max(x1, static_cast<double>(e.box.max.x));
        z1 = std::max(z1, static_cast<double>(e.box.max.z));
    }
    m_large.clear();
    m_cells.clear();
    m_columns = m_rows = 0;
    // With no finite box the bounds stay at their infinities and the grid stays empty.
    if (x0 <= x1) {
        // Room around the objects, so that a few moves need no new grid.
        const double pad = std::max(2.0 * CELL, 0.25 * std::max(x1 - x0, z1 - z0));
        x0 -= pad;
        z0 -= pad;
        x1 += pad;
        z1 += pad;
        // Cells double in size until the grid is within the limit. For 2000 by 2000 units, edge 4
        // would need 250000 cells, while edge 8 needs 62500, below 65536.
        m_cell = CELL;
        while ((x1 - x0) / m_cell * ((z1 - z0) / m_cell) > static_cast<double>(MAX_CELLS)) m_cell *= 2;
        m_x = x0;
        m_z = z0;
        m_columns = std::max(1, static_cast<int>(std::ceil((x1 - x0) / m_cell)));
        m_rows = std::max(1, static_cast<int>(std::ceil((z1 - z0) / m_cell)));
        m_cells.resize(static_cast<size_t>(m_columns) * static_cast<size_t>(m_rows));
    }
    for (uint32_t id = 0; id < m_entries.size(); ++id)
        if (m_entries[id].object && m_entries[id].reach == Object::Reach::BOX) list(id);
    // Boxes at the edge of what a float holds may still not fit: they are tested by every cast.
    if (m_rebuild) {
        m_rebuild = false;
        // Picks out entries with a valid box that are neither large nor in a cell, so no box is
        // lost to the casts.
        for (uint32_t id = 0; id < m_entries.size(); ++id) {
            Entry& e = m_entries[id];
            if (!e.object || e.reach != Object::Reach::BOX || !e.box.isValid() || e.large || e.x1 >= e.x0)
                continue;
            e.large = true;
            m_large.push_back(id);
        }
    }
}

void CastIndex::consider(uint32_t id, const double origin[3], const double direction[3], double length,
                         double grow) {
    Entry& e = m_entries[id];
    // A box spanning several cells turns up once for each; the stamp lets it be tested and found
    // once per cast.
    if (e.stamp == m_stamp) return;
    e.stamp = m_stamp;
    if (pathMeetsBox(origin, direction, length, e.box, grow)) m_found.push_back(id);
}

void CastIndex::gather(const double o[3], const double d[3], double length, double grow) {
    if (m_columns == 0) return;
    // The rows the path crosses, and in each the columns it spans there.
    const double zStart = along(o[2], d[2], 0), zEnd = along(o[2], d[2], length);
    const double zLow = std::min(zStart, zEnd) - grow, zHigh = std::max(zStart, zEnd) + grow;
    if (zHigh < m_z || zLow > m_z + m_rows * m_cell) return;
    const int lastRow = row(zHigh);
    for (int z = row(zLow); z <= lastRow; ++z) {
        // With cells of 4 from 0 and grow 0.5, row 1 covers z 3.5 to 8.5. A path from the origin
        // with equal x and z steps of 1 is there for t 3.5 to 8.5, so its x, grown again, runs
        // from 3 to 9 and columns 0 to 2 are searched.
        const double bandLow = m_z + z * m_cell - grow, bandHigh = m_z + (z + 1) * m_cell + grow;
        double t0 = 0, t1 = length;
        if (d[2] == 0) {
            if (o[2] < bandLow || o[2] > bandHigh) continue;
        } else {
            double a = (bandLow - o[2]) / d[2], b = (bandHigh - o[2]) / d[2];
            if (a > b) std::swap(a, b);
            t0 = std::max(t0, a);
            t1 = std::min(t1, b);
            if (t0 > t1) continue;
        }
        const double xa = along(o[0], d[0], t0), xb = along(o[0], d[0], t1);
        const double xLow = std::min(xa, xb) - grow, xHigh = std::max(xa, xb) + grow;
        if (xHigh < m_x || xLow > m_x + m_columns * m_cell) continue;
        const int lastColumn = column(xHigh);
        for (int x = column(xLow); x <= lastColumn; ++x)
            for (const uint32_t id : cell(x, z)) consider(id, o, d, length, grow);
    }
}

RaycastResult CastIndex::cast(const Ray& ray, float radius, float maxDistance) {
    refresh();
    // When the counter wraps to 0, old stamps could match new casts, so they are all cleared and
    // counting restarts at 1.
    if (++m_stamp == 0) {
        for (Entry& e : m_entries) e.stamp = 0;
        m_stamp = 1;
    }
    m_found.clear();
    for (const uint32_t id : m_anywhere) {
        m_entries[id].stamp = m_stamp;
        m_found.push_back(id);
    }

    // A box object hits only at a distance from 0 up to below the one it is handed, and with
    // a radius that is a number.
    if (maxDistance > 0 && !std::isnan(radius)) {
        const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
        const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
        const double length = maxDistance;
        const double r = radius > 0 ? radius : 0;
        // A radius of 0.5 from an origin whose largest coordinate is 100 gives 0.5 + 0.001 +
        // 0.01005 = 0.51105.
        const double grow = r + BASE_MARGIN + SHARE_MARGIN * (largest(ray.origin) + r);
        // The sum is finite only if all three components are, since floats added as doubles cannot
        // overflow.
        if (!std::isfinite(grow) || !std::isfinite(d[0] + d[1] + d[2])) {
            // No path to follow: every box object is asked.
            for (uint32_t id = 0; id < m_entries.size(); ++id)
                if (m_entries[id].object && m_entries[id].reach == Object::Reach::BOX &&
                    m_entries[id].box.isValid() && m_entries[id].stamp != m_stamp) {
                    m_entries[id].stamp = m_stamp;
                    m_found.push_back(id);
                }
        } else {
            for (const uint32_t id : m_large) consider(id, o, d, length, grow);
            gather(o, d, length, grow);
        }
    }

    // In the order of the level's list, as the loop over every object asks them.
    std::sort(m_found.begin(), m_found.end(),
              [&](uint32_t a, uint32_t b) { return m_entries[a].place < m_entries[b].place; });
    RaycastResult result;
    result.distance = maxDistance;
    for (const uint32_t id : m_found) {
        Object* object = m_entries[id].object;
        // The distance is passed on from object to object, so a later one has to beat the nearest
        // hit so far.
        if (object && object->intersectRay(ray, radius, result.distance, result.normal))
            result.object = object;
    }
    if (result.object) result.normal.normalise();
    return result;
}
