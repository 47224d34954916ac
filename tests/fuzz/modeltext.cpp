// Model files come from data folders: read arbitrary text as one, then use every part of
// what was built the way drawing and animation do.

#include <base/animation.h>
#include <base/mesh.h>
#include <base/model.h>
#include <base/modelfile.h>
#include <base/skeleton.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// Copies the input into a NUL-terminated buffer, builds a model from it and aborts when an index,
// skin group or bone number falls outside its range. The meshes are checked first, each against
// its own vertex data and the model's skeleton. A copy of the skeleton is then posed with every
// animation. Text that gives no model ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The initialiser of a static runs once, so stdout is redirected at the first input only.
    static bool quiet = [] { return freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)quiet;
    std::unique_ptr<char[]> text(new char[size + 1]);
    memcpy(text.get(), data, size);
    text[size] = 0;
    std::unique_ptr<base::Model> model(base::readModelText(text.get()));
    if (!model) return 0;
    for (int m = 0; m < model->getMeshCount(); ++m) {
        base::Mesh* mesh = model->getMesh(m);
        // Without a position attribute a null position is no error.
        const bool positions = mesh->getPositionOffset() != base::Mesh::NO_ATTRIBUTE;
        for (int i = 0; i < mesh->getIndexCount(); ++i) {
            const float* p = mesh->getIndexedPosition(i);
            // Every index kept names a vertex.
            if (positions && !p) abort();
        }
        mesh->updateBounds();
        const int groups = mesh->getSkinGroupCount();
        if (const base::HardwareVertexBuffer* skin = mesh->getSkinBuffer()) {
            const int n = mesh->getWeightsPerVertex();
            const auto* bytes = static_cast<const unsigned char*>(skin->getData());
            for (size_t v = 0; v < skin->getCount(); ++v) {
                for (int k = 0; k < n; ++k) {
                    uint16_t group;
                    // Each vertex holds n four-byte values, then n two-byte groups: with n = 4,
                    // group 1 starts at byte 16 + 2 = 18. Copying avoids a misaligned read.
                    memcpy(&group, bytes + v * skin->getVertexSize() + 4 * n + 2 * k, 2);
                    // Group 0 passes even when the mesh has no groups.
                    if (group != 0 && group >= groups) abort();
                }
            }
        }
        std::unique_ptr<int[]> map(base::Model::mapSkinToBones(model->getSkeleton(), mesh));
        if (map) {
            for (int g = 0; g < groups; ++g) {
                if (map[g] < 0 || map[g] >= static_cast<int>(model->getSkeleton()->getBoneCount())) abort();
            }
        }
    }
    if (base::Skeleton* skeleton = model->getSkeleton()) {
        // Posing a copy leaves the model's own skeleton as it was read.
        base::Skeleton pose(*skeleton);
        for (int a = 0; a < model->getAnimationCount(); ++a) {
            base::Animation* clip = model->getAnimation(a);
            // The start, between two frames, the end and past it: a length of 10 gives 0, 0.5, 10
            // and 13.5.
            for (float frame : {0.f, 0.5f, static_cast<float>(clip->getLength()), clip->getLength() + 3.5f}) {
                pose.applyAnimation(clip, frame);
                pose.updateMatrices();
            }
        }
    }
    return 0;
}
