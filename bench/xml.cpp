// Parsing speed of the engine's XML reader beside pugixml and tinyxml2 on one ~10 MB
// scene-like document built in memory, and the speed of the writer. Each parse copies the
// text first. After the runs the throughputs and their ratios are printed, and one counted
// parse of each reader gives its heap allocations per element and its peak heap use per MB
// of input.
//
// Beside it, parse and free of the documents tools/make_xml_documents.py writes into the
// build (a book of running text, a dump of many attributes, a deeply nested scene, a
// commented settings file full of entities and a software bill of materials) and of real
// documents of many small elements found on the system (two sets of keyboard layout rules,
// the MIME type database, an XSL sheet, language and region code lists, page templates),
// against pugixml, with the ratio's range over the repetitions and the allocations per
// element of each reader.

#include <base/file.h>
#include <base/print.h>
#include <base/xml.h>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <tinyxml2.h>

#include "results.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

// Every heap block of the program goes through these, so that a counted parse sees the
// readers' own allocations whichever interface they use (malloc or operator new).
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

struct HeapCount {
    bool on = false;
    long long allocations = 0;
    long long live = 0; // usable bytes
    long long peak = 0;
};
HeapCount heap;

inline void counted(void* p) {
    if (!heap.on || !p) return;
    ++heap.allocations;
    heap.live += static_cast<long long>(malloc_usable_size(p));
    if (heap.live > heap.peak) heap.peak = heap.live;
}
inline void uncounted(void* p) {
    if (heap.on && p) heap.live -= static_cast<long long>(malloc_usable_size(p));
}

} // namespace

extern "C" {
void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    counted(p);
    return p;
}
void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    counted(p);
    return p;
}
void* realloc(void* old, size_t n) {
    uncounted(old);
    void* p = __libc_realloc(old, n);
    if (!p && n) { // the old block stays
        if (heap.on && old) heap.live += static_cast<long long>(malloc_usable_size(old));
        return p;
    }
    counted(p);
    return p;
}
void* aligned_alloc(size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    counted(p);
    return p;
}
void* memalign(size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    counted(p);
    return p;
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    if (!p) return 12; // ENOMEM
    counted(p);
    *out = p;
    return 0;
}
void free(void* p) {
    uncounted(p);
    __libc_free(p);
}
}

void* operator new(size_t n) {
    void* p = malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) {
    return operator new(n);
}
void operator delete(void* p) noexcept {
    free(p);
}
void operator delete[](void* p) noexcept {
    free(p);
}
void operator delete(void* p, size_t) noexcept {
    free(p);
}
void operator delete[](void* p, size_t) noexcept {
    free(p);
}

namespace {

constexpr int nodeCount = 30000;
// Elements of the document: the root and four per node (the node, its mesh, light and
// description).
constexpr int elementCount = 1 + 4 * nodeCount;

const std::string& sceneText() {
    static const std::string text = [] {
        std::string s = "<?xml version=\"1.0\"?>\n<scene name=\"bench\" ambient=\"#ff202020\" fog='0.01'>\n"
                        "\t<!-- generated scene -->\n";
        char line[512];
        for (int i = 0; i < nodeCount; ++i) {
            snprintf(
                line, sizeof line,
                "\t<node name=\"node%d\" position=\"%g %g %g\" orientation=\"1 0 0 0\" scale=\"1 1 1\">\n"
                "\t\t<mesh file=\"models/rock%d.mesh\" material=\"stone%d\" shadows=\"1\"/>\n"
                "\t\t<light type='point' colour=\"#ffcc8800\" range=\"12.5\" intensity=\"0.75\"/>\n"
                "\t\t<description>Rock number %d, somewhere near the river bank</description>\n"
                "\t</node>\n",
                i, i * 0.5, i % 97 * 1.25, -i * 0.125, i % 13, i % 7, i);
            s += line;
        }
        s += "</scene>\n";
        return s;
    }();
    return text;
}

void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(sceneText().size()));
}

struct Engine {
    static base::XMLDocument* parse(const std::string& text) {
        return new base::XMLDocument(base::XMLDocument::parse(text.c_str()));
    }
    static bool valid(const base::XMLDocument* doc) { return doc->size() == nodeCount + 1; }
};

struct Pugixml {
    static pugi::xml_document* parse(const std::string& text) {
        auto* doc = new pugi::xml_document;
        doc->load_string(text.c_str());
        return doc;
    }
    // Without parse options comments are not kept.
    static bool valid(const pugi::xml_document* doc) {
        return std::distance(doc->first_child().begin(), doc->first_child().end()) == nodeCount;
    }
};

struct Tinyxml2 {
    static tinyxml2::XMLDocument* parse(const std::string& text) {
        auto* doc = new tinyxml2::XMLDocument;
        doc->Parse(text.c_str(), text.size());
        return doc;
    }
    static bool valid(const tinyxml2::XMLDocument* doc) {
        int n = 0;
        if (doc->RootElement()) {
            for (auto* e = doc->RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) ++n;
        }
        return n == nodeCount;
    }
};

// Text to tree, the tree freed outside the timing.
template <class P>
void BM_Parse(benchmark::State& state) {
    const std::string& text = sceneText();
    auto* check = P::parse(text);
    if (!P::valid(check)) state.SkipWithError("wrong tree");
    delete check;
    for (auto _ : state) {
        auto* doc = P::parse(text);
        benchmark::DoNotOptimize(doc);
        state.PauseTiming();
        delete doc;
        state.ResumeTiming();
    }
    setBytes(state);
}

// What a caller pays for reading a document: parsing and, later, freeing the tree.
template <class P>
void BM_ParseAndFree(benchmark::State& state) {
    const std::string& text = sceneText();
    for (auto _ : state) {
        auto* doc = P::parse(text);
        benchmark::DoNotOptimize(doc);
        delete doc;
    }
    setBytes(state);
}

void BM_Write(benchmark::State& state) {
    const base::XMLDocument doc = base::XMLDocument::parse(sceneText().c_str());
    size_t written = 0;
    for (auto _ : state) {
        char* text = doc.toText();
        written = strlen(text);
        benchmark::DoNotOptimize(text);
        free(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(written));
}

// Allocations and peak heap of one parse, the tree kept until the peak is read.
struct HeapUse {
    double allocationsPerElement;
    double peakPerInputByte;
};

template <class P>
HeapUse measureHeap() {
    const std::string& text = sceneText();
    heap = HeapCount();
    heap.on = true;
    auto* doc = P::parse(text);
    heap.on = false;
    const HeapUse use{static_cast<double>(heap.allocations) / elementCount,
                      static_cast<double>(heap.peak) / static_cast<double>(text.size())};
    delete doc;
    return use;
}

// ---- documents shaped like real files ----

struct Document {
    std::string name;
    std::string text;
    long elements = 0; // counted in the engine's tree, the root included
};

long countElements(const base::XMLElement& e) {
    long n = 1;
    for (const base::XMLElement& c : e) {
        if (c.getKind() == base::XMLElement::ELEMENT) n += countElements(c);
    }
    return n;
}

long countElements(const pugi::xml_node& e) {
    long n = 1;
    for (const pugi::xml_node& c : e.children()) {
        if (c.type() == pugi::node_element) n += countElements(c);
    }
    return n;
}

const char* const documentNames[] = {"text", "attributes", "deep", "comments", "sbom"};

// Real documents of many small elements, where the system has them.
struct SystemDocument {
    const char* name;
    const char* path;
};
const SystemDocument systemDocuments[] = {
    {"xkb", "/usr/share/X11/xkb/rules/evdev.xml"},
    {"mime", "/usr/share/mime/packages/freedesktop.org.xml"},
    {"xsl", "/usr/share/xml/docbook/stylesheet/docbook-xsl/fo/titlepage.templates.xsl"},
    {"xkbbase", "/usr/share/X11/xkb/rules/base.xml"},
    {"iso639", "/usr/share/xml/iso-codes/iso_639-3.xml"},
    {"iso3166", "/usr/share/xml/iso-codes/iso_3166-2.xml"},
    {"pages", "/usr/share/xml/docbook/stylesheet/docbook-xsl/roundtrip/template-pages.xml"},
};

std::vector<Document>& documents() {
    static std::vector<Document> docs;
    return docs;
}

// False, with a message, when a generated document is missing or the readers disagree on
// a document; a missing system document is only noted.
bool loadDocuments() {
    std::vector<std::pair<std::string, std::string>> sources;
    for (const char* name : documentNames)
        sources.emplace_back(name, std::string(XML_DOCUMENTS_DIR) + "/" + name + ".xml");
    const size_t generated = sources.size();
    for (const SystemDocument& d : systemDocuments) sources.emplace_back(d.name, d.path);
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string& name = sources[i].first;
        const std::string& path = sources[i].second;
        size_t size = 0;
        const std::unique_ptr<char[]> text = base::readFile(path.c_str(), &size);
        if (!text && i >= generated) {
            printf("Note: %s is not on this system; the %s document is left out\n", path.c_str(),
                   name.c_str());
            continue;
        }
        if (!text) {
            printf("Error: cannot read %s (written by tools/make_xml_documents.py)\n", path.c_str());
            return false;
        }
        Document d{name, std::string(text.get(), size)};
        const base::XMLDocument ours = base::XMLDocument::parse(d.text.c_str());
        d.elements = countElements(ours);
        pugi::xml_document peer;
        peer.load_string(d.text.c_str());
        const long peerElements = countElements(peer.document_element());
        if (d.elements != peerElements || d.elements < 1000) {
            printf("Error: %s: %ld elements in the engine's tree, %ld in pugixml's\n", name.c_str(),
                   d.elements, peerElements);
            return false;
        }
        documents().push_back(std::move(d));
    }
    return true;
}

template <class P>
void BM_DocumentParseAndFree(benchmark::State& state, const Document* d) {
    for (auto _ : state) {
        auto* doc = P::parse(d->text);
        benchmark::DoNotOptimize(doc);
        delete doc;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d->text.size()));
}

template <class P>
double allocationsPerElement(const Document& d) {
    heap = HeapCount();
    heap.on = true;
    auto* doc = P::parse(d.text);
    heap.on = false;
    delete doc;
    return static_cast<double>(heap.allocations) / static_cast<double>(d.elements);
}

std::string documentBench(const char* reader, const std::string& name) {
    return "BM_DocumentParseAndFree<" + std::string(reader) + ">/" + name;
}

// The engine's throughput over pugixml's: of the means, and the range over repetitions
// paired in order.
void printRatio(const bench::Results& results, const std::string& ours, const std::string& peer) {
    const bench::Result* a = results.find(ours);
    const bench::Result* b = results.find(peer);
    if (!a || !b || b->typical().counter("bytes_per_second") <= 0) {
        printf(" -");
        return;
    }
    printf(" %.2f", a->typical().counter("bytes_per_second") / b->typical().counter("bytes_per_second"));
    const size_t n = std::min(a->runs.size(), b->runs.size());
    if (n < 2) return;
    double lo = 1e30, hi = 0;
    for (size_t i = 0; i < n; ++i) {
        const double r = a->runs[i].counter("bytes_per_second") / b->runs[i].counter("bytes_per_second");
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    printf(" (runs %.2f-%.2f)", lo, hi);
}

BENCHMARK(BM_Parse<Engine>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse<Pugixml>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse<Tinyxml2>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndFree<Engine>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndFree<Pugixml>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndFree<Tinyxml2>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);

// What the engine's parser prints while the documents are parsed (the warning on a comment
// outside the root element, once a parse) is counted, not written: the figures time parsing.
struct CountedLines {
    long lines = 0;
    static void write(void* user, const char* text, size_t length) {
        auto* self = static_cast<CountedLines*>(user);
        for (size_t i = 0; i < length; ++i) self->lines += text[i] == '\n';
    }
};

} // namespace

int main(int argc, char** argv) {
    // Freed memory stays in the heap between runs, as in a long-running program, so that no
    // parser pays for the page faults of a heap that grows afresh each time.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    CountedLines printed;
    base::setOutputSink({&CountedLines::write, &printed});
    if (!loadDocuments()) return 1;
    for (const Document& d : documents()) {
        benchmark::RegisterBenchmark(documentBench("Engine", d.name).c_str(), BM_DocumentParseAndFree<Engine>,
                                     &d)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(documentBench("Pugixml", d.name).c_str(),
                                     BM_DocumentParseAndFree<Pugixml>, &d)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    benchmark::Shutdown();

    // With repetitions the mean stands for the run.
    const auto mb = [&](const std::string& name) {
        const bench::Result* r = results.find(name);
        return r ? r->typical().counter("bytes_per_second") / 1e6 : 0.0;
    };
    printf("\nDocument: %.1f MB\n", static_cast<double>(sceneText().size()) / 1e6);
    for (const char* kind : {"Parse", "ParseAndFree"}) {
        const std::string b = std::string("BM_") + kind;
        const double engine = mb(b + "<Engine>"), pugi = mb(b + "<Pugixml>"), tiny = mb(b + "<Tinyxml2>");
        printf("%s MB/s: engine %.0f, pugixml %.0f, tinyxml2 %.0f", kind, engine, pugi, tiny);
        if (tiny > 0 && pugi > 0)
            printf("; engine/tinyxml2 %.2f, engine/pugixml %.2f", engine / tiny, engine / pugi);
        printf("\n");
    }
    printf("Write MB/s: engine %.0f\n", mb("BM_Write"));

    const HeapUse engine = measureHeap<Engine>(), pugi = measureHeap<Pugixml>(),
                  tiny = measureHeap<Tinyxml2>();
    printf("Allocations per element (%d elements): engine %.3f, pugixml %.3f, tinyxml2 %.3f\n", elementCount,
           engine.allocationsPerElement, pugi.allocationsPerElement, tiny.allocationsPerElement);
    printf(
        "Peak heap per MB of input: engine %.2f MB, pugixml %.2f MB, tinyxml2 %.2f MB; engine/pugixml %.2f\n",
        engine.peakPerInputByte, pugi.peakPerInputByte, tiny.peakPerInputByte,
        engine.peakPerInputByte / pugi.peakPerInputByte);

    printf(
        "\nParse and free, engine/pugixml (goal at least 0.6), and allocations per element (goal under 0.4 "
        "for the engine):\n");
    printf("  %-10s %9s ratio", "scene", "");
    printRatio(results, "BM_ParseAndFree<Engine>", "BM_ParseAndFree<Pugixml>");
    printf("; allocations engine %.3f, pugixml %.3f\n", engine.allocationsPerElement,
           pugi.allocationsPerElement);
    for (const Document& d : documents()) {
        printf("  %-10s %9ld ratio", d.name.c_str(), d.elements);
        printRatio(results, documentBench("Engine", d.name), documentBench("Pugixml", d.name));
        printf("; allocations engine %.3f, pugixml %.3f\n", allocationsPerElement<Engine>(d),
               allocationsPerElement<Pugixml>(d));
    }
    base::setOutputSink({});
    if (printed.lines)
        printf("The engine's parser printed %ld lines, counted and not written\n", printed.lines);
    return 0;
}
