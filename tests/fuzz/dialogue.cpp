// Reads the bytes as a dialogue file, then walks the nodes it made (shared lines may form
// cycles, so each node once) and runs every condition and effect on two fresh partners, each
// call with an evaluation budget.

#include <audio/audio.h>
#include <game/dialogue.h>
#include <script/context.h>
#include <script/function.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

void audio::log(const char*) {}

namespace {

volatile size_t sink = 0;

void call(const script::Value& node, const char* member, script::Value& me, script::Value& npc) {
    if (script::Function* f = node.get(member).getFunction()) {
        script::Context::setEvaluationBudget(2000);
        sink = sink + f->call(me, npc).toString().length();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Messages go to standard output.
    if (!freopen("/dev/null", "w", stdout)) abort();
    script::Value::trackRecords(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        const script::Value lines = readDialogue(reinterpret_cast<const char*>(data), size, "fuzz");
        script::Value me, npc;
        me.setObject();
        npc.setObject();
        std::set<const void*> seen;
        std::vector<script::Value> queue;
        for (const auto& m : lines) queue.push_back(*m.value);
        for (size_t i = 0; i < queue.size() && i < 4096; ++i) {
            const script::Value node = queue[i];
            if (!seen.insert(node.getRecord()).second) continue;
            sink = sink + node.get("text").toString().length() +
                   static_cast<size_t>(node.get("speaker").asInt());
            call(node, "condition", me, npc);
            call(node, "effect", me, npc);
            for (const auto& c : node.get("children")) queue.push_back(*c.value);
        }
    }
    script::Value::clearTrackedRecords();
    return 0;
}
