#pragma once

// The foliage system: owns the layers, answers their ground questions and generates cell
// geometry on worker threads.

#include <game/foliagelayer.h>

#include <base/scene.h>
#include <base/thread.h>
#include <base/vec.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

struct FoliageJob {
    FoliageLayer* layer = nullptr;
    Point key;
    FoliageCell* cell = nullptr;
};

// Owns its layers and runs their cell jobs.
class FoliageSystem : public base::SceneNode {
public:
    // Starts that many workers; with 0 each update generates one cell itself.
    explicit FoliageSystem(int threads);
    // Stops and joins the workers before the layers, and what they read, go away.
    ~FoliageSystem() override;

    // Generates one cell without workers, then updates every layer. Main thread.
    virtual void update(const vec3& focus);
    // The system owns the layer (as a child node) from then on.
    virtual void addLayer(FoliageLayer* layer);
    // Detaches the layer and gives it back to the caller.
    virtual void removeLayer(FoliageLayer* layer);
    // Appends the keys of the cells around the point, x outer; returns the list's size.
    virtual int getCellsInRange(const vec3& point, float cellSize, float range, std::vector<Point>& out);
    virtual void getCellCorners(const Point& key, float cellSize, vec3 corners[4], vec3& up);
    virtual vec3& getHeight(const vec3& point, vec3& ground, float& height) = 0;
    virtual vec3& getNormal(const vec3& point, vec3& normal) = 0;
    virtual float getDensity(const DensityMap& map, const GroundRect& rect, const vec3& point);
    virtual int getCellSeed(const Point& key, float cellSize);

    void queueJob(FoliageLayer* layer, const Point& key, FoliageCell* cell);
    // Whether the cell may be freed now: false while a worker generates it.
    bool cancelJob(FoliageCell* cell);

    int getThreadCount() const { return m_threadCount; }
    size_t getLayerCount() const { return m_layers.size(); }
    FoliageLayer* getLayer(size_t i) const { return i < m_layers.size() ? m_layers[i] : nullptr; }
    size_t getJobCount();
    // The queued jobs, oldest first.
    std::vector<FoliageJob> getJobs();

protected:
    // Stops and joins the workers; a derived system calls it first in its destructor, since
    // the workers call its ground functions.
    void stopWorkers();

private:
    void workerMain(int index);
    // Takes the newest job and marks its cell as being generated; false when there is none.
    bool takeJob(FoliageJob& job);
    static void runJob(const FoliageJob& job);

    std::vector<FoliageLayer*> m_layers; // child nodes, deleted by the destructor
    std::unique_ptr<base::Thread[]> m_threads;
    base::Mutex m_jobLock;
    int m_threadCount = 0;
    std::atomic<bool> m_running{true};
    std::vector<FoliageJob> m_jobs;
};

// Moves the node by the offset and returns its updated world matrix.
const Matrix& moveNode(base::SceneNode* node, const vec3& offset);
