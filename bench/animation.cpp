// CPU skinning and clip sampling on a 50-bone skeleton.

#include <base/animation.h>
#include <base/hardwarebuffer.h>
#include <base/mesh.h>
#include <base/model.h>
#include <base/skeleton.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace base;

namespace {

// Times two costs on a generated 50-bone chain: posing it from a clip, and deforming mesh vertices
// on the CPU. ClipSampling applies the clip at a moving frame in its loop, while CpuSkinning poses
// the skeleton once beforehand, so its loop holds nothing but the skinning call. Skeleton, clip
// and skin groups are built separately and share the names "bone0" to "bone49", which must stay
// the same in all three.
const int boneCount = 50;
const int clipLength = 100;

// A chain of bones, each one unit along y from its parent.
std::unique_ptr<Skeleton> makeSkeleton() {
    auto s = std::make_unique<Skeleton>();
    Matrix up;
    up.setTranslation(vec3(0, 1, 0));
    Bone* parent = nullptr;
    // Each new bone becomes the parent of the next, which makes a single chain as deep as it is
    // long.
    for (int i = 0; i < boneCount; ++i) parent = s->addBone(parent, ("bone" + std::to_string(i)).c_str(), up);
    s->captureBindPose();
    return s;
}

// Every bone swings, shifts and breathes, with keys every 5 frames.
std::unique_ptr<Animation> makeClip() {
    auto a = std::make_unique<Animation>();
    a->setRate(30);
    for (int i = 0; i < boneCount; ++i) {
        int k = a->addKeyset(("bone" + std::to_string(i)).c_str());
        // The end is included, so each bone gets 21 keys per channel, at frames 0, 5, ... 100.
        for (int f = 0; f <= clipLength; f += 5) {
            // Adding the bone index shifts the phase along the chain: bone 5 at frame 0 has the
            // same t, 0.5, as bone 0 at frame 5.
            float t = static_cast<float>(f + i) * 0.1f;
            a->addRotationKey(k, f, Quaternion(vec3(0, 0, 1), 0.3f * std::sin(t)));
            a->addPositionKey(k, f, vec3(0.1f * std::cos(t), 0, 0));
            a->addScaleKey(k, f, vec3(1, 1 + 0.05f * std::sin(t), 1));
        }
    }
    return a;
}

void ClipSampling(benchmark::State& state) {
    auto skeleton = makeSkeleton();
    auto clip = makeClip();
    float frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(skeleton->applyAnimation(clip.get(), frame));
        // Half-frame steps put nine samples out of ten between keys.
        frame += 0.5f;
        if (frame > clipLength) frame = 0;
    }
    state.SetItemsProcessed(state.iterations() * boneCount);
    state.SetLabel("bones");
}
BENCHMARK(ClipSampling);

void CpuSkinning(benchmark::State& state) {
    const int vertices = static_cast<int>(state.range(0));
    const int n = 4;
    auto* vb = new HardwareVertexBuffer;
    vb->getFormat().appendAttribute(VertexAttribute::POSITION, VertexAttribute::FLOAT3);
    vb->copyData(nullptr, vertices, 12);
    auto* skin = new HardwareVertexBuffer;
    skin->getFormat().appendAttribute(VertexAttribute::WEIGHTS, VertexAttribute::FLOAT4);
    skin->getFormat().appendAttribute(VertexAttribute::INDICES, VertexAttribute::SHORT4);
    // The stride of 24 bytes is four float weights (16) followed by four 16-bit indices (8).
    skin->copyData(nullptr, vertices, 24);
    auto* pos = static_cast<float*>(vb->getData());
    auto* sk = static_cast<unsigned char*>(skin->getData());
    for (int v = 0; v < vertices; ++v) {
        pos[3 * v] = static_cast<float>(v % 7) * 0.1f;
        pos[3 * v + 1] = static_cast<float>(v % boneCount);
        pos[3 * v + 2] = static_cast<float>(v % 5) * 0.1f;
        const float w[n] = {0.4f, 0.3f, 0.2f, 0.1f};
        uint16_t g[n];
        // Indices wrap at the end of the chain: vertex 48 uses bones 48, 49, 0 and 1.
        for (int j = 0; j < n; ++j) g[j] = static_cast<uint16_t>((v + j) % boneCount);
        std::memcpy(sk + 24 * v, w, sizeof w);
        std::memcpy(sk + 24 * v + 16, g, sizeof g);
    }
    Mesh* source = new Mesh;
    source->addRef();
    source->setVertexBuffer(vb);
    source->setSkinBuffer(skin);
    source->initSkin(boneCount, n);
    for (int i = 0; i < boneCount; ++i) source->setSkinGroup(i, ("bone" + std::to_string(i)).c_str());

    auto skeleton = makeSkeleton();
    auto clip = makeClip();
    // Frame 42.5 lies midway between the keys at 40 and 45.
    skeleton->applyAnimation(clip.get(), 42.5f);
    skeleton->updateMatrices();
    int* map = Model::mapSkinToBones(skeleton.get(), source);
    Mesh* target = Model::copyMeshForSkinning(source);
    target->addRef();

    for (auto _ : state) {
        Model::skinMesh(source, skeleton.get(), map, target);
        // Makes the compiler treat the skinned vertices as read, so the writes to target cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * vertices);
    state.SetLabel("vertices");
    // The bone map is an array owned by this function, and the two releases match the addRef calls
    // above.
    delete[] map;
    target->release();
    source->release();
}
BENCHMARK(CpuSkinning)->Arg(1000)->Arg(20000);

} // namespace

BENCHMARK_MAIN();
