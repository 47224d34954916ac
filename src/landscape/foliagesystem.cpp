/*
 * Runs the generation of foliage cells, on worker threads or inside update when there are none. A
 * queued job names a layer, a key and a cell; whoever takes it marks the cell as generating,
 * builds it outside the lock and then marks it ready. The job list is shared under m_jobLock,
 * while each cell's atomic state tells other threads how far it has got. The system owns the
 * layers it still holds when it is destroyed, and frees them only after the workers have been
 * joined.
 */
#include <game/foliagesystem.h>

#include <algorithm>
#include <cmath>
#include <memory>

FoliageSystem::FoliageSystem(int threads) : base::SceneNode(nullptr), m_threadCount(std::max(threads, 0)) {
    if (m_threadCount == 0) return;
    m_threads = std::make_unique<base::Thread[]>(static_cast<size_t>(m_threadCount));
    for (int i = 0; i < m_threadCount; ++i) m_threads[i].start(this, &FoliageSystem::workerMain, i);
}

FoliageSystem::~FoliageSystem() {
    stopWorkers();
    // No worker runs now, so every cell can be freed.
    for (FoliageLayer* layer : m_layers) {
        // The children give the layer back; it goes at the end of this block.
        removeChild(layer);
        const std::unique_ptr<FoliageLayer> owned(layer);
    }
    m_layers.clear();
}

void FoliageSystem::stopWorkers() {
    m_running.store(false, std::memory_order_release);
    // A worker looks at the flag only between jobs, so a join may wait for one whole cell; jobs
    // still queued are left undone.
    for (int i = 0; i < m_threadCount; ++i) m_threads[i].join();
}

void FoliageSystem::update(const vec3& focus) {
    FoliageJob job;
    // Without workers, at most one cell is built per call, ahead of the layers' own update.
    if (m_threadCount == 0 && takeJob(job)) runJob(job);
    for (FoliageLayer* layer : m_layers) layer->update(focus);
}

void FoliageSystem::addLayer(FoliageLayer* layer) {
    if (!layer) return;
    layer->setSystem(this);
    m_layers.push_back(layer);
    addChild(layer);
}

// Gives the layer up without freeing it. The last layer fills the gap, so the order of m_layers is
// not kept.
void FoliageSystem::removeLayer(FoliageLayer* layer) {
    removeChild(layer);
    auto it = std::find(m_layers.begin(), m_layers.end(), layer);
    if (it == m_layers.end()) return;
    *it = m_layers.back();
    m_layers.pop_back();
}

// Covers the square around the point, not a circle, with the upper bounds exclusive: x = 10, range
// 5 and cells of 4 give floor(1.25) = 1 to ceil(3.75) = 4, so columns 1, 2 and 3. Keys are
// appended, and the result counts whatever out already held.
int FoliageSystem::getCellsInRange(const vec3& point, float cellSize, float range, std::vector<Point>& out) {
    const int minX = static_cast<int>(std::floor((point.x - range) / cellSize));
    const int minZ = static_cast<int>(std::floor((point.z - range) / cellSize));
    const int maxX = static_cast<int>(std::ceil((point.x + range) / cellSize));
    const int maxZ = static_cast<int>(std::ceil((point.z + range) / cellSize));
    for (int x = minX; x < maxX; ++x)
        for (int z = minZ; z < maxZ; ++z) out.emplace_back(x, z);
    return static_cast<int>(out.size());
}

void FoliageSystem::getCellCorners(const Point& key, float cellSize, vec3 corners[4], vec3& up) {
    // The key's y counts cells along world z: key (2, -1) with cells of 10 spans x 20 to 30 and z
    // -10 to 0.
    const float x0 = static_cast<float>(key.x) * cellSize, x1 = static_cast<float>(key.x + 1) * cellSize;
    const float z0 = static_cast<float>(key.y) * cellSize, z1 = static_cast<float>(key.y + 1) * cellSize;
    corners[0] = vec3(x0, 0, z0);
    corners[1] = vec3(x1, 0, z0);
    corners[2] = vec3(x0, 0, z1);
    corners[3] = vec3(x1, 0, z1);
    up = vec3(0, 1, 0);
}

float FoliageSystem::getDensity(const DensityMap& map, const GroundRect& rect, const vec3& point) {
    const float u = (point.x - rect.min.x) / (rect.max.x - rect.min.x);
    const float v = (point.z - rect.min.y) / (rect.max.y - rect.min.y);
    return map.sample(u, v);
}

int FoliageSystem::getCellSeed(const Point& key, float cellSize) {
    (void)cellSize;
    // Unsigned arithmetic lets negative keys wrap without signed overflow. The same key gives the
    // same seed every time: (1, 2) gives 54321 + 2 + 7126 = 61449.
    const uint32_t seed = static_cast<uint32_t>(key.x) * 54321u + static_cast<uint32_t>(key.y) + 7126u;
    return static_cast<int>(seed);
}

void FoliageSystem::queueJob(FoliageLayer* layer, const Point& key, FoliageCell* cell) {
    base::MutexLock lock(m_jobLock);
    m_jobs.push_back({layer, key, cell});
}

// True means no worker will touch the cell from here on; false means one is still building it, so
// it must stay alive.
bool FoliageSystem::cancelJob(FoliageCell* cell) {
    // The state is read under the lock: a worker marks the cell while holding it, so a cell
    // seen queued here is still in the list.
    base::MutexLock lock(m_jobLock);
    const int state = cell->state.load(std::memory_order_acquire);
    if (state == CELL_READY || state == CELL_BUILT) return true;
    if (state == CELL_GENERATING) return false;
    for (FoliageJob& job : m_jobs) {
        if (job.cell != cell) continue;
        job = m_jobs.back();
        m_jobs.pop_back();
        return true;
    }
    // Queued but in no list: nothing can pick it up any more.
    return true;
}

size_t FoliageSystem::getJobCount() {
    base::MutexLock lock(m_jobLock);
    return m_jobs.size();
}

std::vector<FoliageJob> FoliageSystem::getJobs() {
    base::MutexLock lock(m_jobLock);
    return m_jobs;
}

bool FoliageSystem::takeJob(FoliageJob& job) {
    base::MutexLock lock(m_jobLock);
    if (m_jobs.empty()) return false;
    // The newest job goes first, taken from the back without shifting the rest.
    job = m_jobs.back();
    m_jobs.pop_back();
    job.cell->state.store(CELL_GENERATING, std::memory_order_release);
    return true;
}

void FoliageSystem::runJob(const FoliageJob& job) {
    job.layer->storeCell(*job.cell, job.layer->generateCell(job.key));
    // Stored last, with release, so that a thread which reads CELL_READY with acquire also sees
    // what storeCell wrote.
    job.cell->state.store(CELL_READY, std::memory_order_release);
}

void FoliageSystem::workerMain(int index) {
    (void)index;
    while (m_running.load(std::memory_order_acquire)) {
        FoliageJob job;
        if (takeJob(job))
            runJob(job);
        else
            base::Thread::sleep(1);
    }
}

const Matrix& moveNode(base::SceneNode* node, const vec3& offset) {
    node->move(offset);
    return node->getDerivedTransform();
}
