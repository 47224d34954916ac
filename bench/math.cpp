// Throughput of the matrix and quaternion routines that run per node, bone and camera.

#include <base/matrix.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kCount = 1024;

std::vector<Matrix> makeMatrices() {
    std::vector<Matrix> matrices(kCount);
    for (int i = 0; i < kCount; ++i) {
        // The constant y of 1 keeps the axis away from the zero vector, around which no rotation
        // is defined.
        Quaternion q(vec3(std::sin(i * 0.1f), 1, std::cos(i * 0.3f)), i * 0.01f);
        q.toMatrix(matrices[i]);
        matrices[i].setTranslation(vec3(i * 0.5f, -i * 0.25f, 3));
        // The factor runs from 0 to 6, so i = 0, 7, 14 and so on get exactly 0 here and the others
        // 0.001 to 0.006.
        matrices[i].m[3] = 0.001f * (i % 7); // a projective row keeps the inverse general
    }
    return matrices;
}

void BM_MatrixMultiply(benchmark::State& state) {
    std::vector<Matrix> matrices = makeMatrices();
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            // The wrap pairs the last matrix, 1023, with matrix 0, so one iteration makes exactly
            // kCount products, the number SetItemsProcessed counts.
            Matrix product = matrices[i] * matrices[(i + 1) % kCount];
            benchmark::DoNotOptimize(product);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_MatrixMultiply);

void BM_MultiplyMatrixRaw(benchmark::State& state) {
    std::vector<Matrix> matrices = makeMatrices();
    float out[16];
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            // The same pairs as in BM_MatrixMultiply, but written to one reused array instead of a
            // returned Matrix, so the two rates can be compared directly.
            multiplyMatrix(out, matrices[i], matrices[(i + 1) % kCount]);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_MultiplyMatrixRaw);

void BM_InvertMatrix(benchmark::State& state) {
    std::vector<Matrix> matrices = makeMatrices();
    float out[16];
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            bool ok = invertMatrix(matrices[i], out);
            // Flag and output are both kept alive; otherwise the compiler could drop the work
            // behind an unused one.
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_InvertMatrix);

void BM_Slerp(benchmark::State& state) {
    std::vector<Quaternion> rotations(kCount);
    for (int i = 0; i < kCount; ++i) rotations[i] = Quaternion(vec3(1, std::sin(i * 0.2f), 0.5f), i * 0.05f);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            // The weight steps through 0, 1/16 up to 15/16 and starts again; i = 24 gives 8/16 =
            // 0.5. It reaches the start rotation but never the end one.
            Quaternion q = slerp(rotations[i], rotations[(i + 1) % kCount], (i % 16) / 16.0f);
            benchmark::DoNotOptimize(q);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Slerp);

} // namespace

BENCHMARK_MAIN();
