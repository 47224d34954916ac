// The game's readers of model files: "layout" trees and "animation" properties read from
// arbitrary text, then used the way objects use them (the bank, the idle animation).

#include <audio/audio.h>
#include <base/animationbank.h>
#include <base/model.h>
#include <base/modelfile.h>
#include <game/modelextensions.h>
#include <game/object.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// The game library reaches the sound system; its status lines are not wanted here.
void audio::log(const char*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        registerModelExtensions();
        return freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)ready;
    std::unique_ptr<char[]> text(new char[size + 1]);
    memcpy(text.get(), data, size);
    text[size] = 0;
    std::unique_ptr<base::Model> model(base::readModelText(text.get()));
    if (!model) return 0;
    for (const base::ModelExtension* e : model->getExtensions()) {
        if (e->getType() != LayoutExtension::staticType()) continue;
        const auto* layout = static_cast<const LayoutExtension*>(e);
        const auto& nodes = layout->getNodes();
        if (nodes.empty() != !layout->getTree()) abort();
        for (size_t i = 0; i < nodes.size(); ++i) {
            const LayoutExtension::Node* node = nodes[i].get();
            // Indices in document order, parents first, every child listed by its parent.
            if (node->index != static_cast<int>(i) || !node->parent) abort();
            if (node->parent != layout->getTree() && node->parent->index >= node->index) abort();
            bool listed = false;
            for (const LayoutExtension::Node* c : node->parent->children) listed = listed || c == node;
            if (!listed || (node->name && !*node->name.get())) abort();
        }
    }
    for (const base::ModelExtension* e : model->getExtensions()) {
        if (e->getType() != AnimationPropertyExtension::staticType()) continue;
        const auto* p = static_cast<const AnimationPropertyExtension*>(e);
        if (strlen(p->getName()) > 63 || p->getKind() < 0 || p->getKind() > 2) abort();
    }
    base::AnimationBank* bank = Object::getAnimationBank(model.get());
    if (bank != Object::getAnimationBank(model.get())) abort();
    if ((model->getAnimationCount() > 0) != (bank != nullptr)) abort();
    Object::getIdleAnimation(model.get());
    return 0;
}
