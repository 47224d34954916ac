// Compositors, graphs, the buffer registry and the plans of compiled chains, without GL.

#include <base/compositor.h>
#include <base/compositorbuffers.h>
#include <base/compositorchain.h>
#include <base/compositorpass.h>
#include <base/material.h>
#include <base/texture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/capture.h"

using base::Compositor;
using base::CompositorBufferRegistry;
using base::CompositorChain;
using base::CompositorGraph;
using base::CompositorPass;
using base::CompositorPlan;
using base::Texture;

namespace {

// The registry is shared by the whole process and indexOf adds names it does not know, so an index
// depends on which tests ran before. Tests therefore look indices up by name and never write them
// as numbers.
uint64_t reg(const char* name) {
    return CompositorBufferRegistry::get().indexOf(name);
}

// Compositors owned by the test, in a graph that starts with the output compositor.
struct Graph {
    // Declared before the graph, so it is destroyed after it: the graph holds plain pointers to
    // these compositors.
    std::vector<std::unique_ptr<Compositor>> owned;
    CompositorGraph graph;
    Compositor* output = Compositor::getOutput();

    // The output compositor takes index 0, so those added later are 1, 2, 3 in the order of their
    // add calls, and link(1, 0) feeds the first one to the output. Without it the numbering starts
    // at 0.
    explicit Graph(bool withOutput = true) {
        if (withOutput) graph.addCompositor(output);
    }
    Compositor* add(const char* name) {
        owned.push_back(std::make_unique<Compositor>(name));
        graph.addCompositor(owned.back().get());
        return owned.back().get();
    }
    // A pass that draws nothing without GL; steps are told apart by it.
    static CompositorPass* pass(Compositor* c, const char* target) {
        // Handed over to the compositor by addPass. Tests keep the returned pointer to compare it
        // with the pass recorded in a step.
        auto* p = new base::CompositorPassClear(3, 0u, 1.0f);
        c->addPass(target, p);
        return p;
    }
};

// The outcome of one planning run: success, the messages printed meanwhile, and the plan itself.
// Success and messages are separate because a plan can succeed and still print warnings or errors.
struct Planned {
    bool ok;
    std::string output;
    CompositorPlan plan;
};

// Output is captured around the plan call alone, so messages printed while the graph was built do
// not get mixed in.
Planned plan(CompositorChain& chain, int width = 1280, int height = 1024) {
    Planned p;
    test::captureOutput();
    p.ok = chain.plan(width, height, p.plan);
    p.output = test::capturedOutput();
    return p;
}

// The chain is gone when this returns, but the passes named by the steps belong to the graph's
// compositors and stay valid. Tests that ask the chain something afterwards use the overload
// above.
Planned plan(CompositorGraph& graph, int width = 1280, int height = 1024) {
    CompositorChain chain(&graph);
    return plan(chain, width, height);
}

// Keeps the order of the bindings, so comparing the result also checks their order.
std::vector<uint64_t> indices(const std::vector<CompositorPlan::Binding>& bindings) {
    std::vector<uint64_t> out;
    for (const auto& b : bindings) out.push_back(b.index);
    return out;
}

std::string capture(const std::function<void()>& f) {
    test::captureOutput();
    f();
    return test::capturedOutput();
}

} // namespace

// Registry

TEST(CompositorBufferRegistry, PlaceholdersByNameAndSubscriptNeverMove) {
    CompositorBufferRegistry& r = CompositorBufferRegistry::get();
    Texture* glow = r.getTexture("reg glow", 0);
    EXPECT_EQ(r.getTexture("reg glow", 0), glow);
    Texture* depth = r.getTexture("reg glow", CompositorBufferRegistry::DEPTH);
    EXPECT_NE(depth, glow);
    // Adding many names makes the registry grow. Pointers handed out earlier must still be the
    // same afterwards, because callers may keep them.
    for (int i = 0; i < 50; ++i) r.getTexture(("reg other " + std::to_string(i)).c_str(), i % 4);
    EXPECT_EQ(r.getTexture("reg glow", 0), glow);
    // Subscript -1 finds the same placeholder as DEPTH, and the index route agrees with the route
    // by name.
    EXPECT_EQ(r.getTextureAt(r.indexOf("reg glow"), -1), depth);
    EXPECT_STREQ(r.getName(r.indexOf("reg glow")), "reg glow");
    const uint64_t fresh = r.indexOf("reg fresh");
    // A new name is appended at the end, so existing indices are not shifted.
    EXPECT_EQ(fresh, r.getNameCount() - 1);
    EXPECT_EQ(r.getName(r.getNameCount()), nullptr);
}

TEST(CompositorBufferRegistry, TextureFillsOnlyWholeBufferPlaceholdersAndResetEmpties) {
    CompositorBufferRegistry& r = CompositorBufferRegistry::get();
    const uint64_t i = r.indexOf("reg fill");
    Texture* whole = r.getTextureAt(i, 0);
    Texture* one = r.getTextureAt(i, 1);
    Texture* depth = r.getTextureAt(i, -1);
    // Only a description with a made-up id. Nothing here asks GL for a texture, so the copied
    // fields can be checked without a context.
    Texture t;
    t.id = 77;
    t.width = 16;
    t.height = 8;
    t.format = Texture::RGBA8;
    // A plain texture has no separate attachments, so it fills subscript 0, the whole buffer, and
    // leaves the placeholders for subscript 1 and depth empty.
    r.fillFromTexture(i, &t);
    EXPECT_EQ(whole->id, 77u);
    EXPECT_EQ(whole->width, 16);
    EXPECT_EQ(whole->format, Texture::RGBA8);
    EXPECT_EQ(one->id, 0u);
    EXPECT_EQ(depth->id, 0u);
    r.reset(i);
    EXPECT_EQ(whole->id, 0u);
    EXPECT_EQ(whole->width, 0);
    // Filled again so that resetAll has something to clear.
    r.fillFromTexture(i, &t);
    r.resetAll();
    EXPECT_EQ(whole->id, 0u);
}

TEST(CompositorBufferRegistry, IndicesWithoutPlaceholdersAreLeftAlone) {
    CompositorBufferRegistry& r = CompositorBufferRegistry::get();
    // indexOf registers the name but creates no placeholder, as that takes a request for a
    // texture. Adding 1000 gives an index beyond the registered names. Filling and resetting must
    // do nothing in either case, and must not create placeholders.
    const uint64_t i = r.indexOf("reg never asked");
    Texture t;
    t.id = 5;
    r.fillFromTexture(i, &t);
    r.reset(i);
    r.fillFromFrameBuffer(i + 1000, nullptr);
    r.reset(i + 1000);
    EXPECT_EQ(r.getPlaceholderCount(i), 0);
    EXPECT_EQ(r.getPlaceholderCount(i + 1000), 0);
}

// Compositors and graphs

TEST(Compositor, ConnectorSpecsGiveBufferAndSubscript) {
    // A spec is a buffer name with an optional part after a colon. Subscript 0 stands for the
    // whole buffer, 1 for depth, and colour n is stored as n + 2, so "scene:2" becomes 4. A
    // missing spec uses the connector's own name as the buffer.
    struct Case {
        const char* spec;
        const char* buffer;
        int subscript;
        bool error;
    };
    const Case cases[] = {
        {nullptr, "in", 0, false},          {"in", "in", 0, false},         {"scene", "scene", 0, false},
        {"scene:depth", "scene", 1, false}, {"scene:0", "scene", 2, false}, {"scene:2", "scene", 4, false},
        {"scene:3", "scene", 5, false},     {"scene:7", "scene", 0, true},  {"scene:x", "scene", 0, true},
        {"scene:", "scene", 0, true},
    };
    for (const Case& c : cases) {
        // The trace needs a printable string, and the first case's spec is null.
        SCOPED_TRACE(c.spec ? c.spec : "(null)");
        Compositor k("k");
        const std::string out = capture([&] { k.addInput("in", c.spec); });
        // The connector is added even if its subscript is invalid. It then falls back to 0, the
        // whole buffer.
        ASSERT_EQ(k.getInputCount(), 1);
        EXPECT_STREQ(k.getInput(0)->getBuffer(), c.buffer);
        EXPECT_EQ(k.getInput(0)->subscript, c.subscript);
        // The message quotes the text after the colon, which is empty for "scene:".
        const std::string sub = c.spec && strchr(c.spec, ':') ? strchr(c.spec, ':') + 1 : "";
        EXPECT_EQ(out, c.error ? "Error: Invalid connector subscript '" + sub + "'\n" : "");
    }
}

TEST(Compositor, DuplicatesAndLookups) {
    Compositor k("k");
    EXPECT_EQ(capture([&] {
                  // A repeated connector name is dropped with a warning and the first one keeps
                  // its buffer "a".
                  k.addOutput("out", "a");
                  k.addOutput("out", "b");
              }),
              "Warning: Compositor 'k' already has connector 'out'\n");
    ASSERT_EQ(k.getOutputCount(), 1);
    EXPECT_STREQ(k.getOutput(0)->getBuffer(), "a");
    EXPECT_EQ(k.findOutput("out"), 0);
    EXPECT_EQ(k.findOutput("none"), -1);

    // Buffers differ from connectors here: a second one of the same name is reported but still
    // added. Lookups find the first, and removing that one brings the second to light, recognised
    // by its factor 0.5.
    base::CompositorBuffer* first = k.addBuffer("x", 64, 32, Texture::RGBA8, Texture::D24);
    EXPECT_EQ(capture([&] { k.addRelativeBuffer("x", 0.5f, 0.5f, Texture::RGBA8, 0); }),
              "Error: Compositor k already has a buffer named x\n");
    EXPECT_EQ(k.getBufferCount(), 2);
    EXPECT_EQ(k.findBuffer("x"), first);
    k.removeBuffer("x");
    ASSERT_EQ(k.getBufferCount(), 1);
    EXPECT_FLOAT_EQ(k.findBuffer("x")->widthFactor, 0.5f);

    Texture t;
    t.width = 20;
    t.height = 10;
    // The size is taken from the texture, so t has to be filled in before this call.
    base::CompositorBuffer* tb = k.addTextureBuffer("tex", &t);
    EXPECT_EQ(tb->width, 20);
    EXPECT_EQ(tb->unique, 1);
    EXPECT_EQ(tb->texture, &t);

    // Indices outside the list, negative ones included, give null instead of reading past the end.
    EXPECT_EQ(k.getPass(0), nullptr);
    EXPECT_EQ(k.getPassTarget(-1), nullptr);
    EXPECT_EQ(k.getInputName(3), nullptr);
    Graph::pass(&k, "a");
    Graph::pass(&k, "b");
    // Later passes move down, so "b" is now number 0.
    k.removePass(0);
    EXPECT_STREQ(k.getPassTarget(0), "b");
    // Removing a name that does not exist is allowed and changes nothing.
    k.removeInput("none");
    k.removeOutput("out");
    EXPECT_EQ(k.getOutputCount(), 0);
}

TEST(CompositorGraph, LinksReportMissingConnectorsAndKeepTheLink) {
    // Without the output compositor a is number 0 and b is number 1.
    Graph g(false);
    Compositor* a = g.add("a");
    Compositor* b = g.add("b");
    a->addOutput("out");
    b->addInput("in");
    // A null connector name links the compositor as a whole, which is stored as -1 without a
    // message. A name that is not found is stored as -1 too, but reported.
    EXPECT_EQ(capture([&] { g.graph.link(0, 1, nullptr, "missing"); }),
              "Link: No compositor input 'missing'\n");
    EXPECT_EQ(capture([&] { g.graph.link(0, 1, "gone", "in"); }), "Link: No compositor output 'gone'\n");
    EXPECT_EQ(capture([&] { g.graph.link(0, 1, "out", "in"); }), "");
    const auto& links = g.graph.getLinks();
    // None of the three calls was rejected, so a link with an unknown connector still counts as a
    // link between the two compositors.
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].output, -1);
    EXPECT_EQ(links[0].input, -1);
    EXPECT_EQ(links[1].output, -1);
    EXPECT_EQ(links[1].input, 0);
    EXPECT_EQ(links[2].output, 0);

    // By compositor: missing ones are appended, from first.
    Compositor c("c"), d("d");
    // Neither compositor is in the graph yet. The producer is appended first and gets index 2,
    // then the consumer gets 3.
    g.graph.link(&c, &d);
    EXPECT_EQ(g.graph.getCompositorCount(), 4u);
    EXPECT_EQ(g.graph.indexOf(&c), 2);
    EXPECT_EQ(g.graph.indexOf(&d), 3);
    // The same compositor may be in a graph more than once. The second argument of indexOf is the
    // occurrence, counted from 0: a sits at 0 and 4, so occurrence 1 is index 4 and occurrence 2
    // does not exist.
    g.graph.addCompositor(a);
    EXPECT_EQ(g.graph.indexOf(a, 1), 4);
    EXPECT_EQ(g.graph.indexOf(a, 2), -1);
}

TEST(CompositorGraph, RelativeBuffersNeedBothFactors) {
    struct Case {
        float w, h;
        bool relative;
    };
    for (const Case& c : {Case{1, 0, false}, Case{0, 1, false}, Case{0.5f, 0.5f, true}, Case{0, 0, false}}) {
        Graph g;
        g.add("a")->addRelativeBuffer("x", c.w, c.h, Texture::RGBA8, 0);
        // A fixed buffer in another compositor, which must not change the answer for the graph.
        g.add("b")->addBuffer("y", 8, 8, Texture::RGBA8, 0);
        EXPECT_EQ(g.graph.hasRelativeBuffers(), c.relative) << c.w << " x " << c.h;
    }
}

// Plans

TEST(CompositorPlan, DefaultShapeDrawsIntoTheChainTarget) {
    Graph g;
    Compositor* k = g.add("");
    // The target "0" is here the name of the output connector. No buffer of that name is declared,
    // and the connector is linked to the output, so the pass draws into the chain's own target.
    CompositorPass* clear = Graph::pass(k, "0");
    CompositorPass* scene = Graph::pass(k, "0");
    k->addOutput("0");
    g.graph.link(1, 0);
    const Planned p = plan(g.graph);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.output, "");
    ASSERT_EQ(p.plan.steps.size(), 2u);
    EXPECT_EQ(p.plan.steps[0].pass, clear);
    EXPECT_EQ(p.plan.steps[1].pass, scene);
    for (const auto& s : p.plan.steps) {
        // Target -1 stands for the chain's target. Other values index the plan's frameBuffers.
        EXPECT_EQ(s.target, -1);
        EXPECT_TRUE(s.inputs.empty());
        EXPECT_TRUE(s.resets.empty());
        EXPECT_EQ(s.camera, 0);
    }
    EXPECT_TRUE(p.plan.frameBuffers.empty());
}

TEST(CompositorPlan, ProducerRunsFirstAndItsBufferReachesTheConsumer) {
    Graph g;
    Compositor* a = g.add("A");
    Compositor* b = g.add("B");
    // Half of the default 1280 by 1024 gives the 640 by 512 expected below.
    a->addRelativeBuffer("plan scene", 0.5f, 0.5f, Texture::RGBA8, Texture::D24);
    a->addOutput("out", "plan scene");
    CompositorPass* pa = Graph::pass(a, "plan scene");
    b->addInput("in", "plan in");
    b->addOutput("out", "plan result");
    CompositorPass* pb = Graph::pass(b, "plan result");
    // The link to the output is made first although that end runs last: the order of steps comes
    // from the connections and not from the order of the link calls.
    g.graph.link(2, 0);
    g.graph.link(1, 2, "out", "in");
    const Planned p = plan(g.graph);
    EXPECT_TRUE(p.ok) << p.output;
    EXPECT_EQ(p.output, "");
    ASSERT_EQ(p.plan.steps.size(), 2u);
    EXPECT_EQ(p.plan.steps[0].pass, pa);
    EXPECT_EQ(p.plan.steps[1].pass, pb);
    ASSERT_EQ(p.plan.frameBuffers.size(), 1u);
    EXPECT_EQ(p.plan.frameBuffers[0].width, 640);
    EXPECT_EQ(p.plan.frameBuffers[0].height, 512);
    EXPECT_EQ(p.plan.steps[0].target, 0);
    EXPECT_EQ(p.plan.steps[1].target, -1);
    EXPECT_TRUE(p.plan.steps[0].inputs.empty());
    ASSERT_EQ(p.plan.steps[1].inputs.size(), 1u);
    // The consumer sees the producer's frame buffer under the name its own input declares, "plan
    // in", not under the producer's "plan scene".
    EXPECT_EQ(p.plan.steps[1].inputs[0].index, reg("plan in"));
    EXPECT_EQ(p.plan.steps[1].inputs[0].frameBuffer, 0);
    // A's own name was held while A drew and is not bound afterwards.
    EXPECT_TRUE(p.plan.steps[1].resets.empty());
}

TEST(CompositorPlan, SizesAreTruncatedFactorsOfTheCompileSize) {
    struct Case {
        float w, h;
        int width, height, fixedWidth, fixedHeight;
        int expectWidth, expectHeight;
    };
    // Factors are multiplied by the compile size and cut off, not rounded up: 0.3 * 1001 = 300.3
    // gives 300. With both factors 0 the fixed width and height apply.
    const Case cases[] = {
        {0.5f, 0.5f, 1280, 1024, 0, 0, 640, 512},
        {0.3f, 0.3f, 1001, 1001, 0, 0, 300, 300},
        {0, 0, 1280, 1024, 100, 50, 100, 50},
    };
    for (const Case& c : cases) {
        Graph g;
        Compositor* a = g.add("A");
        base::CompositorBuffer* b = a->addRelativeBuffer("x", c.w, c.h, Texture::RGBA8, 0);
        b->width = c.fixedWidth;
        b->height = c.fixedHeight;
        // "y" has no buffer and leads to the output, so drawing to it adds no frame buffer. The
        // one in the plan must come from "x".
        a->addOutput("out", "y");
        Graph::pass(a, "x");
        Graph::pass(a, "y");
        g.graph.link(1, 0);
        const Planned p = plan(g.graph, c.width, c.height);
        ASSERT_TRUE(p.ok) << p.output;
        ASSERT_EQ(p.plan.frameBuffers.size(), 1u);
        EXPECT_EQ(p.plan.frameBuffers[0].width, c.expectWidth);
        EXPECT_EQ(p.plan.frameBuffers[0].height, c.expectHeight);
    }
}

TEST(CompositorPlan, CyclesFailOrSkip) {
    {
        // C feeds the output, A feeds C and B, B feeds A: A never becomes a candidate.
        Graph g;
        // Planning works backwards from the output and takes a compositor once the ones it feeds
        // have been placed. C can be placed, but A waits for B and B waits for A.
        Compositor* a = g.add("A");
        Compositor* b = g.add("B");
        Compositor* c = g.add("C");
        a->addInput("in");
        a->addOutput("toC", "x");
        a->addOutput("toB", "x");
        a->addBuffer("x", 8, 8, Texture::RGBA8, 0);
        b->addInput("fromA");
        b->addOutput("toA");
        c->addInput("fromA");
        c->addOutput("out");
        Graph::pass(a, "x");
        Graph::pass(b, "toA");
        Graph::pass(c, "out");
        g.graph.link(3, 0);
        g.graph.link(1, 3, "toC", "fromA");
        g.graph.link(1, 2, "toB", "fromA");
        g.graph.link(2, 1, "toA", "in");
        // Kept in a variable because the test also asks the chain whether it counts as compiled
        // after the failure.
        CompositorChain chain(&g.graph);
        const Planned p = plan(chain);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.output, "Error: Compositor link failed\n");
        EXPECT_TRUE(p.plan.steps.empty());
        EXPECT_FALSE(chain.isCompiled());
    }
    {
        // A and B feed each other and B feeds the output: nothing is ever ready.
        Graph g;
        // Here the loop includes B, the one compositor that feeds the output, so not even a first
        // compositor can be placed. The outcome is a warning and an empty plan that still counts
        // as a success, unlike the failure above.
        Compositor* a = g.add("A");
        Compositor* b = g.add("B");
        a->addInput("in");
        a->addOutput("toB");
        b->addInput("fromA");
        b->addOutput("toA");
        b->addOutput("out");
        Graph::pass(a, "toB");
        Graph::pass(b, "out");
        g.graph.link(1, 2, "toB", "fromA");
        g.graph.link(2, 1, "toA", "in");
        g.graph.link(2, 0, "out", "");
        const Planned p = plan(g.graph);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.output, "Warning: Skipped 2 compositors\n");
        EXPECT_TRUE(p.plan.steps.empty());
    }
}

TEST(CompositorPlan, TwoLinksIntoOneInputLeaveTheEarlierProducerOut) {
    Graph g;
    Compositor* early = g.add("early");
    Compositor* late = g.add("late");
    Compositor* c = g.add("C");
    // Both producers are set up alike, so the order of the links alone decides which one is used.
    for (Compositor* p : {early, late}) {
        p->addOutput("out", "img");
        p->addBuffer("img", 8, 8, Texture::RGBA8, 0);
        Graph::pass(p, "img");
    }
    c->addInput("in");
    c->addOutput("final");
    CompositorPass* pc = Graph::pass(c, "final");
    g.graph.link(3, 0);
    g.graph.link(1, 3, "out", "in");
    // An input has room for one source and this later link takes it. "early" then feeds nothing
    // that is used and is counted as skipped, while the rest of the chain is planned as usual.
    g.graph.link(2, 3, "out", "in");
    const Planned p = plan(g.graph);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.output, "Warning: Skipped 1 compositors\n");
    ASSERT_EQ(p.plan.steps.size(), 2u);
    EXPECT_EQ(p.plan.steps[0].pass, late->getPass(0));
    EXPECT_EQ(p.plan.steps[1].pass, pc);
}

TEST(CompositorPlan, UnlinkedCompositorRunsAfterTheNumberedOnes) {
    Graph g;
    Compositor* a = g.add("A");
    // U has a pass but no links at all. It is planned nevertheless and does not count as skipped,
    // since it waits for no other compositor.
    Compositor* u = g.add("U");
    a->addOutput("out");
    Graph::pass(a, "out");
    u->addBuffer("own", 8, 8, Texture::RGBA8, 0);
    Graph::pass(u, "own");
    g.graph.link(1, 0);
    const Planned p = plan(g.graph);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.output, "");
    // Chosen last from the output backwards: it runs first.
    ASSERT_EQ(p.plan.steps.size(), 2u);
    EXPECT_EQ(p.plan.steps[0].pass, u->getPass(0));
    // U draws into its own buffer, the single entry in frameBuffers, and not into the chain's
    // target.
    EXPECT_EQ(p.plan.steps[0].target, 0);
    EXPECT_EQ(p.plan.steps[1].pass, a->getPass(0));
    // U's buffer is emptied for A, which does not bind it.
    EXPECT_EQ(p.plan.steps[1].resets, std::vector<uint64_t>{});
}

TEST(CompositorPlan, ReadOnlyTargetsSkipTheirPasses) {
    Graph g;
    Compositor* a = g.add("A");
    Compositor* b = g.add("B");
    Texture t;
    t.id = 9;
    a->addBuffer("colour", 8, 8, Texture::RGBA8, Texture::D24);
    // Exports colour attachment 0 instead of the whole buffer, which changes how the consumer's
    // binding is recorded below.
    a->addOutput("out", "colour:0");
    Graph::pass(a, "colour");
    b->addInput("in");
    b->addTextureBuffer("tex", &t);
    b->addOutput("final");
    // An input holds another compositor's result and a texture buffer wraps a texture supplied
    // from outside, so neither can be drawn into. Such passes are left out with an error each, and
    // the rest of the compositor still runs.
    CompositorPass* intoInput = Graph::pass(b, "in");
    CompositorPass* intoTexture = Graph::pass(b, "tex");
    CompositorPass* ok = Graph::pass(b, "final");
    g.graph.link(2, 0);
    g.graph.link(1, 2, "out", "in");
    const Planned p = plan(g.graph);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.output, "Error: Compositor target in is read only in B\n"
                        "Error: Compositor target tex is read only in B\n");
    // One step from A and one from B remain out of four passes.
    ASSERT_EQ(p.plan.steps.size(), 2u);
    EXPECT_EQ(p.plan.steps[1].pass, ok);
    for (const auto& s : p.plan.steps) {
        EXPECT_NE(s.pass, intoInput);
        EXPECT_NE(s.pass, intoTexture);
    }
    // B reads colour 0 of A's frame buffer under "in" and its texture under "tex".
    const auto& inputs = p.plan.steps[1].inputs;
    ASSERT_EQ(inputs.size(), 2u);
    // The order of the two bindings does not matter here, so each is recognised by its index.
    for (const auto& b : inputs) {
        if (b.index == reg("in")) {
            // A single attachment is recorded as the frame buffer it belongs to plus the
            // attachment's number. The frameBuffer field stays -1, as it is for whole buffers.
            EXPECT_EQ(b.attachmentOf, 0);
            EXPECT_EQ(b.attachment, 0);
            EXPECT_EQ(b.frameBuffer, -1);
        } else {
            EXPECT_EQ(b.index, reg("tex"));
            EXPECT_EQ(b.texture, &t);
        }
    }
}

TEST(CompositorPlan, TwoPassesFillAndEmptyEachOthersBuffers) {
    Graph g;
    Compositor* k = g.add("K");
    k->addBuffer("plan a", 8, 8, Texture::RGBA8, 0);
    k->addBuffer("plan b", 8, 8, Texture::RGBA8, 0);
    k->addOutput("out");
    Graph::pass(k, "plan a");
    Graph::pass(k, "plan b");
    Graph::pass(k, "out");
    g.graph.link(1, 0);
    const Planned p = plan(g.graph);
    ASSERT_TRUE(p.ok) << p.output;
    ASSERT_EQ(p.plan.steps.size(), 3u);
    const uint64_t a = reg("plan a"), b = reg("plan b");
    const auto& s = p.plan.steps;
    // Steps hold changes, not the full state. A buffer is never bound while it is the target, and
    // bindings that stay the same are not listed again.
    EXPECT_EQ(s[0].target, 0);
    EXPECT_EQ(s[1].target, 1);
    // "plan b" is bound before anything has drawn into it: the other buffers of the compositor are
    // offered to a pass regardless of the order of drawing.
    EXPECT_EQ(indices(s[0].inputs), std::vector<uint64_t>{b});
    EXPECT_TRUE(s[0].resets.empty());
    EXPECT_EQ(indices(s[1].inputs), std::vector<uint64_t>{a});
    // Step 0 had "plan b" bound. It becomes the target now, so its placeholder is emptied to avoid
    // reading and writing the same buffer.
    EXPECT_EQ(s[1].resets, std::vector<uint64_t>{b});
    EXPECT_EQ(s[1].inputs[0].frameBuffer, 0);
    // The screen step reads b, just drawn.
    EXPECT_EQ(indices(s[2].inputs), std::vector<uint64_t>{b});
    // "plan a" is neither listed nor reset here, so it stays bound from step 1 and the screen pass
    // can read both buffers.
    EXPECT_TRUE(s[2].resets.empty());
}

TEST(CompositorPlan, NextCompositorEmptiesWhatItDoesNotBind) {
    Graph g;
    Compositor* a = g.add("A");
    Compositor* b = g.add("B");
    Compositor* c = g.add("C");
    // Three compositors in a row, with different buffer names on both ends of each link, so that
    // every index in the plan can be traced to one connector.
    a->addBuffer("next a", 8, 8, Texture::RGBA8, 0);
    a->addOutput("out", "next a");
    Graph::pass(a, "next a");
    b->addInput("in", "next b in");
    b->addBuffer("next b", 8, 8, Texture::RGBA8, 0);
    b->addOutput("out", "next b");
    Graph::pass(b, "next b");
    c->addInput("in", "next c in");
    c->addOutput("out");
    Graph::pass(c, "out");
    g.graph.link(3, 0);
    g.graph.link(1, 2, "out", "in");
    g.graph.link(2, 3, "out", "in");
    const Planned p = plan(g.graph);
    ASSERT_TRUE(p.ok) << p.output;
    ASSERT_EQ(p.plan.steps.size(), 3u);
    // B's own buffer is missing from the list because it is the target of this step.
    EXPECT_EQ(indices(p.plan.steps[1].inputs), std::vector<uint64_t>{reg("next b in")});
    EXPECT_EQ(indices(p.plan.steps[2].inputs), std::vector<uint64_t>{reg("next c in")});
    // Inputs belong to the compositor that declared them. When C takes over, B's input is emptied,
    // so that C cannot read A's picture through a name left behind by B.
    EXPECT_EQ(p.plan.steps[2].resets, std::vector<uint64_t>{reg("next b in")});
}

TEST(CompositorPlan, MessagesOfBrokenGraphs) {
    // The messages are compared as a whole, so their wording and order are part of what is tested.
    // The ok flag separates mistakes that stop the plan from those that leave out a pass or a
    // connection.
    struct Case {
        const char* what;
        std::function<void(Graph&)> build;
        bool ok;
        std::string output;
    };
    const Case cases[] = {
        {"not linked to output",
         [](Graph& g) {
             // A can draw, but no link leads to compositor 0, so there is nowhere to start
             // planning from.
             Compositor* a = g.add("A");
             a->addOutput("out");
             Graph::pass(a, "out");
         },
         false, "Error: Compositor chain not linked to output\n"},
        {"both sides subscripted",
         [](Graph& g) {
             // The producer offers one attachment, depth, and the input asks for a colour
             // attachment of what it gets. An attachment has no attachments of its own, so the
             // input is reported and left unbound, and the plan goes on.
             Compositor* a = g.add("A");
             Compositor* b = g.add("B");
             a->addBuffer("x", 8, 8, Texture::RGBA8, Texture::D24);
             a->addOutput("out", "x:depth");
             Graph::pass(a, "x");
             b->addInput("in", "y:0");
             b->addOutput("final");
             Graph::pass(b, "final");
             g.graph.link(2, 0);
             g.graph.link(1, 2, "out", "in");
         },
         true, "Error: Invalid compositor input B:in\n"},
        {"output without data",
         [](Graph& g) {
             // The producer declares no buffer for "o" and neither does the consumer for "i", so
             // the picture passed between them would have no storage.
             Compositor* a = g.add("P");
             Compositor* b = g.add("C");
             a->addOutput("o");
             Graph::pass(a, "o");
             b->addInput("i");
             b->addOutput("final");
             Graph::pass(b, "final");
             g.graph.link(2, 0);
             g.graph.link(1, 2, "o", "i");
         },
         false, "Error: Compositor output P:o has no data\n"},
        {"buffer mismatch",
         [](Graph& g) {
             // The input shares its name with a buffer in the consumer, so both declarations
             // describe the same storage. 64 by 64 and 32 by 32 cannot both hold.
             Compositor* a = g.add("P");
             Compositor* b = g.add("C");
             a->addBuffer("x", 64, 64, Texture::RGBA8, 0);
             a->addOutput("out", "x");
             Graph::pass(a, "x");
             b->addBuffer("x", 32, 32, Texture::RGBA8, 0);
             b->addInput("in", "x");
             b->addOutput("final");
             Graph::pass(b, "final");
             g.graph.link(2, 0);
             g.graph.link(1, 2, "out", "in");
         },
         false, "Error: Buffer mismatch for P:x\n"},
        {"mismatch within links",
         [](Graph& g) {
             // P declares no buffer, so the description of "x" has to come from its consumers. The
             // first link gives 64 by 64 and the second 32 by 32. The conflict shows at the second
             // and is reported for "o2".
             Compositor* p = g.add("P");
             Compositor* c1 = g.add("C1");
             Compositor* c2 = g.add("C2");
             p->addOutput("o1", "x");
             p->addOutput("o2", "x");
             Graph::pass(p, "x");
             c1->addBuffer("x", 64, 64, Texture::RGBA8, 0);
             c1->addInput("in", "x");
             c1->addOutput("final");
             Graph::pass(c1, "final");
             c2->addBuffer("x", 32, 32, Texture::RGBA8, 0);
             c2->addInput("in", "x");
             Graph::pass(c2, "x");
             g.graph.link(1, 2, "o1", "in");
             g.graph.link(1, 3, "o2", "in");
             g.graph.link(2, 0);
         },
         false, "Error: Buffer mismatch within links from P : o2\n"},
        {"unconnected input, missing target, no valid passes",
         [](Graph& g) {
             // None of these mistakes stops the plan. N has no links and so runs before A, which
             // is why its messages come before the one about A's pass.
             Compositor* a = g.add("A");
             Compositor* n = g.add("N");
             a->addInput("spare");
             a->addOutput("out");
             Graph::pass(a, "out");
             Graph::pass(a, "nowhere");
             Graph::pass(n, "");
             g.graph.link(1, 0);
         },
         true,
         "Warning: Compositor A input 'spare' not connected\n"
         "Error: Compositor has no target buffer \n"
         "Compositor N has no valid passes\n"
         "Error: Compositor has no target buffer nowhere\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh graph for each case, so that compositors and links do not carry over.
        Graph g;
        c.build(g);
        const Planned p = plan(g.graph);
        EXPECT_EQ(p.ok, c.ok);
        EXPECT_EQ(p.output, c.output);
        // A failed run must not leave a partly built plan behind that could be executed.
        if (!c.ok) {
            EXPECT_TRUE(p.plan.steps.empty());
        }
    }
    // A chain without a graph reports the problem instead of following the null pointer.
    CompositorChain none(nullptr);
    const Planned p = plan(none);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.output, "Error: No compositor data\n");
}

TEST(CompositorPlan, CamerasNamedByPassesGetSlotsThatSurvive) {
    Graph g;
    Compositor* a = g.add("A");
    a->addOutput("out");
    // The cast chooses the overload that takes a string; a bare nullptr could be ambiguous. Naming
    // a camera on the pass is what makes the chain reserve a slot for it.
    auto* shadow = new base::CompositorPassScene(0, 255, static_cast<const char*>(nullptr));
    shadow->setCamera("shadow");
    a->addPass("out", shadow);
    a->addPass("out", new base::CompositorPassScene(0, static_cast<const char*>(nullptr)));
    g.graph.link(1, 0);
    CompositorChain chain(&g.graph);
    base::Camera* fake = reinterpret_cast<base::Camera*>(&g); // never dereferenced
    chain.setDefaultCamera(fake);
    const Planned p = plan(chain);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.plan.steps.size(), 2u);
    // "default" has slot 0 and "shadow" got the next one during planning. The pass that names no
    // camera uses slot 0.
    EXPECT_EQ(p.plan.steps[0].camera, 1);
    EXPECT_EQ(p.plan.steps[1].camera, 0);
    ASSERT_EQ(chain.getCameras().size(), 2u);
    // The slot exists although no camera has been supplied for it yet, so the lookup gives null.
    EXPECT_EQ(chain.getCamera("shadow"), nullptr);
    EXPECT_EQ(chain.getCamera("default"), fake);
    // Planning again must reuse the slots found by name and not append a second "shadow".
    plan(chain);
    EXPECT_EQ(chain.getCameras().size(), 2u);

    CompositorChain other(&g.graph);
    // Slots are numbered in order of arrival. "shadow" comes first in this chain, so "default"
    // ends up at 1 here although it is 0 in the other chain.
    other.setCamera("shadow", fake);
    other.copyCameras(chain);
    // Copying matches cameras by name and also copies an empty slot, which replaces the camera set
    // above with null.
    EXPECT_EQ(other.getCamera("shadow"), nullptr);
    EXPECT_EQ(other.getCamera("default"), fake);
    EXPECT_EQ(other.getCameraIndex("default"), 1);
}

TEST(CompositorPasses, ClearColourWordsAndSceneConstructors) {
    // The colour word is alpha, red, green, blue from the top byte down: 0x80 is alpha 128, 0xFF
    // is red 1 and the rest is 0. The first argument is a set of bits, and 3 selects colour and
    // depth.
    base::CompositorPassClear clear(3, 0x80FF0000u, 0.5f);
    EXPECT_EQ(clear.getFlags(), 0x4100u); // GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT
    const Colour c = clear.getColour();
    EXPECT_FLOAT_EQ(c.r, 1);
    EXPECT_FLOAT_EQ(c.g, 0);
    EXPECT_FLOAT_EQ(c.a, 128 / 255.0f);
    EXPECT_FLOAT_EQ(clear.getDepth(), 0.5f);
    // Bit 4 selects the stencil buffer, GL_STENCIL_BUFFER_BIT. The colour pointer may be null
    // here, as colour is not cleared.
    EXPECT_EQ(base::CompositorPassClear(4, nullptr, 1).getFlags(), 0x400u);

    // The short constructor takes a single number and uses it as both ends of the range, so the
    // pass covers 7 to 7. The technique is stored as the id of its scheme name.
    base::CompositorPassScene one(7, "pass technique");
    EXPECT_EQ(one.getFirst(), 7);
    EXPECT_EQ(one.getLast(), 7);
    EXPECT_EQ(one.getTechnique(), base::getSchemeId("pass technique"));
    base::CompositorPassScene named(1, 9, "mat", "");
    EXPECT_STREQ(named.getMaterialName(), "mat");
    EXPECT_EQ(named.getTechnique(), 0);
    EXPECT_EQ(named.getCameraName(), nullptr);
    named.setCamera("cam");
    EXPECT_STREQ(named.getCameraName(), "cam");
    // Null takes the name away again, which returns the pass to the state it had before a camera
    // was set.
    named.setCamera(nullptr);
    EXPECT_EQ(named.getCameraName(), nullptr);
}
