#pragma once

// The level's ray and swept-sphere casts through a uniform grid over the ground plane of the
// boxes its objects can be hit in. A cast asks only the objects whose box its path comes near,
// and those that can be hit anywhere, in the order of the level's list, each with the distance
// the ones before it left: the same answer as asking every object in turn, since an object
// whose box the path misses finds no hit whatever distance it is handed.

#include <game/object.h>
#include <game/world.h>

#include <cstdint>
#include <vector>

class CastIndex {
public:
    CastIndex() = default;
    CastIndex(const CastIndex&) = delete;
    CastIndex& operator=(const CastIndex&) = delete;
    // The objects still listed lose their link to it.
    ~CastIndex();

    // An object at this place of the level's list; its box is taken at the next cast.
    void add(Object* object, size_t place);
    void remove(Object* object);
    // The object moved to another place of the list.
    void setPlace(Object* object, size_t place);
    // Its box is taken again at the next cast.
    void moved(Object* object);

    // Not from within an object's intersectRay: one cast at a time.
    RaycastResult cast(const Ray& ray, float radius, float maxDistance);

    // Edge of a grid cell, in world units, until the objects spread too far for the cell limit.
    static constexpr float CELL = 4;
    static constexpr size_t MAX_CELLS = 1 << 16;
    // A box over more cells than this is tested by every cast instead.
    static constexpr size_t MAX_SPAN = 256;

private:
    struct Entry {
        Object* object = nullptr; // null for a free entry
        size_t place = 0;
        Object::Reach reach = Object::Reach::NOWHERE;
        BoundingBox box;                      // grown by a margin for rounding
        int x0 = 0, z0 = 0, x1 = -1, z1 = -1; // the cells it is listed in
        uint32_t stamp = 0;                   // the last cast that met it
        bool stale = true;
        bool large = false; // in m_large rather than in cells
    };

    void refresh();
    void take(uint32_t id);
    void unlist(uint32_t id);
    void list(uint32_t id);
    void rebuild();
    bool fits(const BoundingBox& box) const;
    // The cell holding the coordinate, clamped into the grid.
    int column(double x) const;
    int row(double z) const;
    std::vector<uint32_t>& cell(int x, int z) { return m_cells[static_cast<size_t>(z) * m_columns + x]; }
    // Into m_found when the path, grown on every side, meets the entry's box.
    void consider(uint32_t id, const double origin[3], const double direction[3], double length, double grow);
    // The entries of the cells the grown path crosses.
    void gather(const double origin[3], const double direction[3], double length, double grow);
    static void eraseValue(std::vector<uint32_t>& list, uint32_t value);

    std::vector<Entry> m_entries;
    std::vector<uint32_t> m_free;
    std::vector<uint32_t> m_stale;
    std::vector<uint32_t> m_anywhere;
    std::vector<uint32_t> m_large;
    std::vector<uint32_t> m_found; // scratch of a cast
    // The grid: m_columns x m_rows cells of m_cell from (m_x, m_z).
    std::vector<std::vector<uint32_t>> m_cells;
    double m_x = 0, m_z = 0, m_cell = CELL;
    int m_columns = 0, m_rows = 0;
    bool m_rebuild = false;
    uint32_t m_stamp = 0;
};
