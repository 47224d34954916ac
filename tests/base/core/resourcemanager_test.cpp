/*
 * Checks a manager that maps names to resources, and its file search, with a loader that records
 * its calls. get() on an unknown name asks the default loader, and the entry then keeps the
 * result, a use count and the loader; later lookups are answered from it. add() enters a resource
 * directly, while reloading and destroying go back to the entry's loader. The fixture deletes the
 * manager after each of its tests and compares the number of living resources with the number
 * before, so leaks show up there too.
 */
#include <base/resourcemanager.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/capture.h"

using base::ResourceLoader;
using base::ResourceManager;

namespace {

// Counts its living instances, so that a test can notice a leaked resource without asking the
// manager.
struct Res {
    static inline int live = 0;
    std::string name;
    // Raised by each reload, which shows that the existing object was reloaded in place.
    int generation = 0;
    explicit Res(std::string n) : name(std::move(n)) { ++live; }
    ~Res() { --live; }
};

// Makes a Res for every name except those listed as missing, and counts what it does.
class CountingLoader : public ResourceLoader<Res> {
public:
    std::set<std::string> missing;
    // Calls per name, failed ones included, because load counts before it looks at the missing
    // names.
    std::map<std::string, int> loads;
    // Holds copies of the names in order of destruction, as the resources themselves can no longer
    // be asked.
    std::vector<std::string> destroyed;
    int reloads = 0;
    // Names whose load adds the result under the same name first, as a file that declares
    // its own name does.
    std::set<std::string> selfAdding;

    Res* load(const char* name, ResourceManager<Res>* manager) override {
        ++loads[name];
        if (missing.count(name)) {
            base::print("Error: No resource '%s'\n", name);
            return nullptr;
        }
        Res* r = new Res(name);
        // The manager meets this pointer twice, first through add() and then as the result of
        // load().
        if (selfAdding.count(name)) manager->add(name, r, this, 1);
        return r;
    }
    bool reload(const char*, Res* existing, ResourceManager<Res>*) override {
        ++reloads;
        ++existing->generation;
        return true;
    }
    void destroy(Res* r) override {
        destroyed.push_back(r->name);
        delete r;
    }
};

// The manager lives on the heap so that a test can delete it early and look at what was destroyed;
// such a test must set the pointer to null, because TearDown deletes it again. The loaders are
// members and outlive the manager, which calls them while it is being destroyed.
class ResourceManagerTest : public testing::Test {
protected:
    CountingLoader loader;
    CountingLoader other;
    ResourceManager<Res>* manager = nullptr;
    int liveBefore = 0;

    void SetUp() override {
        // The counter is shared by all tests in the process, so the start value is read and not
        // assumed to be 0.
        liveBefore = Res::live;
        manager = new ResourceManager<Res>;
        manager->setDefaultLoader(&loader);
    }
    void TearDown() override {
        delete manager;
        EXPECT_EQ(Res::live, liveBefore) << "every resource is destroyed with its manager";
    }
    // Looks at the entry without counting as a use. The value -1000 means that the name has no
    // entry.
    int count(const char* name) const {
        const auto* e = manager->getEntry(name);
        return e ? e->count : -1000;
    }
};

} // namespace

TEST_F(ResourceManagerTest, NullAndEmptyNamesGiveNullAndRecordNothing) {
    EXPECT_EQ(manager->get(nullptr), nullptr);
    EXPECT_EQ(manager->get(""), nullptr);
    EXPECT_EQ(manager->getIfLoaded(nullptr), nullptr);
    EXPECT_EQ(manager->getIfLoaded(""), nullptr);
    Res unnamed("unnamed");
    // An empty name must be ignored here as well: if this stack object were recorded, the manager
    // could hand it to a loader for deletion.
    manager->add("", &unnamed, nullptr, 1);
    EXPECT_EQ(manager->size(), 0u);
    EXPECT_TRUE(loader.loads.empty());
}

TEST_F(ResourceManagerTest, FirstGetIsUncountedLaterGetsCount) {
    Res* a = manager->get("a");
    ASSERT_NE(a, nullptr);
    // Loading leaves the count at 0 and each later successful lookup adds 1, so the values here
    // run 0, 1, 2. A resource entered by add() starts at the count given there.
    EXPECT_EQ(count("a"), 0);
    EXPECT_EQ(manager->get("a"), a);
    EXPECT_EQ(count("a"), 1);
    EXPECT_EQ(manager->getIfLoaded("a"), a);
    EXPECT_EQ(count("a"), 2);
    EXPECT_EQ(loader.loads["a"], 1);
}

TEST_F(ResourceManagerTest, FailedNameIsTriedAndReportedOnce) {
    loader.missing.insert("gone");
    // Capturing starts before the loop, so the comparison covers all six lookups: a single message
    // means that the failure is remembered in the entry.
    test::captureOutput();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(manager->get("gone"), nullptr);
        EXPECT_EQ(manager->getIfLoaded("gone"), nullptr);
    }
    EXPECT_EQ(test::capturedOutput(), "Error: No resource 'gone'\n");
    EXPECT_EQ(loader.loads["gone"], 1);
    EXPECT_EQ(count("gone"), ResourceManager<Res>::FAILED);
    EXPECT_EQ(manager->reload("gone"), 0);

    // Only add brings a failed name back.
    manager->add("gone", new Res("gone"), &loader, 1);
    ASSERT_NE(manager->get("gone"), nullptr);
    // The failed marker was replaced by the 1 given to add(), and the get() above made it 2.
    EXPECT_EQ(count("gone"), 2);
}

TEST_F(ResourceManagerTest, GetIfLoadedNeverLoads) {
    EXPECT_EQ(manager->getIfLoaded("a"), nullptr);
    // The miss leaves no entry behind, so a later get() is still free to load the name.
    EXPECT_EQ(manager->getEntry("a"), nullptr);
    EXPECT_TRUE(loader.loads.empty());
}

TEST_F(ResourceManagerTest, WithoutDefaultLoaderUnknownNamesRecordNothing) {
    manager->setDefaultLoader(nullptr);
    EXPECT_EQ(manager->get("a"), nullptr);
    // A miss without a loader is not marked as failed, so the name is not blocked if a loader is
    // set later.
    EXPECT_EQ(manager->getEntry("a"), nullptr);
    // Added resources without any loader stay owned by whoever added them.
    Res owned("a");
    manager->add("a", &owned, nullptr, 1);
    EXPECT_EQ(count("a"), 1);
    EXPECT_EQ(manager->get("a"), &owned);
    // Adding null over the name takes the stack object out of use. The live count is still one
    // above the start, so nobody deleted it.
    manager->add("a", nullptr, nullptr, 0);
    EXPECT_EQ(Res::live, liveBefore + 1);
}

TEST_F(ResourceManagerTest, AddOfAHeldResourceMakesAnAlias) {
    Res* r = new Res("r");
    manager->add("first", r, &loader, 1);
    manager->add("second", r, &other, 7); // loader and count ignored
    // Both names lead to one entry, which is why a get() through "second" shows in the count read
    // through "first".
    EXPECT_EQ(manager->getEntry("first"), manager->getEntry("second"));
    EXPECT_EQ(count("second"), 1);
    EXPECT_EQ(manager->get("second"), r);
    EXPECT_EQ(count("first"), 2);

    // Which of its two names getName() gives is left open: the test takes the first one in
    // iteration order and expects the same answer.
    const char* expected = nullptr;
    for (auto it = manager->begin(); it != manager->end(); it++) {
        if ((*it).second == r) {
            expected = (*it).first;
            break;
        }
    }
    EXPECT_STREQ(manager->getName(r), expected);
    EXPECT_EQ(manager->getName(nullptr), nullptr);

    delete manager;
    manager = nullptr;
    EXPECT_EQ(loader.destroyed, std::vector<std::string>{"r"}) << "an alias is destroyed once";
    EXPECT_TRUE(other.destroyed.empty());
}

// A name declared again by add: what happens to the resource it held before.
TEST_F(ResourceManagerTest, AddOverANameReleasesTheEarlierResource) {
    struct Case {
        const char* what;
        int addedCount; // -1: loaded by get instead of added
        int laterGets;
        bool destroyedAtOnce;
    };
    // Replacing takes one count from the earlier resource. Added with 1 and not fetched, it goes 1
    // -> 0 and is destroyed at once; one fetch or an initial 2 gives 2 -> 1, so it is kept until
    // the manager goes. A resource loaded by get() has been handed out even though its count is 0,
    // so it is kept too.
    const Case cases[] = {
        {"declared once, never used", 1, 0, true},      {"declared once, fetched once", 1, 1, false},
        {"declared with count 2", 2, 0, false},         {"loaded by get, still held", -1, 0, false},
        {"loaded by get, fetched again", -1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared outside the inner block so that it outlives m and can be read after m's
        // destructor has run.
        CountingLoader fileLoader;
        {
            ResourceManager<Res> m;
            m.setDefaultLoader(&fileLoader);
            Res* before = nullptr;
            if (c.addedCount < 0) {
                before = m.get("n");
            } else {
                before = new Res("n");
                m.add("n", before, &fileLoader, c.addedCount);
            }
            for (int i = 0; i < c.laterGets; ++i) EXPECT_EQ(m.get("n"), before);

            Res* after = new Res("n2");
            m.add("n", after, &fileLoader, 1);
            EXPECT_EQ(fileLoader.destroyed.size(), c.destroyedAtOnce ? 1u : 0u);
            EXPECT_EQ(m.get("n"), after);
            // In the other case the pointer already dangles and must not be read.
            if (!c.destroyedAtOnce) {
                EXPECT_EQ(before->name, "n") << "still usable by its holder";
            }
        }
        EXPECT_EQ(fileLoader.destroyed.size(), 2u) << "retired resources go with the manager";
    }
}

TEST_F(ResourceManagerTest, AddOfTheResourceANameHoldsKeepsIt) {
    Res* r = new Res("r");
    manager->add("r", r, &loader, 1);
    // Releasing the old resource before storing the new one would leave the name with a deleted
    // object, as both are the same.
    manager->add("r", r, &loader, 1);
    EXPECT_TRUE(loader.destroyed.empty());
    EXPECT_EQ(manager->get("r"), r);
    EXPECT_EQ(r->name, "r");
}

TEST_F(ResourceManagerTest, LoaderThatAddsItsOwnNameIsStoredOnce) {
    loader.selfAdding.insert("self");
    Res* r = manager->get("self");
    ASSERT_NE(r, nullptr);
    // This is the 1 that load passed to add(), not the 0 of a plain first get(): the entry made
    // during the load is kept.
    EXPECT_EQ(count("self"), 1);
    EXPECT_EQ(manager->get("self"), r);
    delete manager;
    manager = nullptr;
    EXPECT_EQ(loader.destroyed.size(), 1u);
}

TEST_F(ResourceManagerTest, AliasOfADestroyedResourceIsEmptiedAndLoadsAgain) {
    Res* r = new Res("shared");
    manager->add("a", r, &other, 1);
    manager->add("b", r, &other, 1);
    manager->add("a", new Res("new a"), &loader, 1); // count 1 -> 0, never handed out
    EXPECT_EQ(other.destroyed, std::vector<std::string>{"shared"});
    ASSERT_NE(manager->getEntry("b"), nullptr);
    // The second name must not keep a pointer to the deleted resource. It stays known, but with
    // null and a count of 0.
    EXPECT_EQ(manager->getEntry("b")->resource, nullptr);
    EXPECT_EQ(count("b"), 0);

    Res* again = manager->get("b"); // through the entry's own loader
    ASSERT_NE(again, nullptr);
    // The entry keeps the loader it was added with, so the default loader is not asked.
    EXPECT_EQ(other.loads["b"], 1);
    EXPECT_TRUE(loader.loads.empty());
}

TEST_F(ResourceManagerTest, ReloadGoesToTheEntrysLoader) {
    Res* a = manager->get("a");
    EXPECT_EQ(manager->reload("a"), 1);
    EXPECT_EQ(a->generation, 1);
    // A reload is not a use, so the count does not move.
    EXPECT_EQ(count("a"), 0);
    EXPECT_EQ(loader.reloads, 1);

    Res owned("owned");
    manager->add("owned", &owned, nullptr, 1);
    // The entry has no loader of its own, and the result is 0 even though a default loader is set.
    EXPECT_EQ(manager->reload("owned"), 0);
    EXPECT_EQ(manager->reload("unknown"), 0);
    EXPECT_EQ(manager->reload(nullptr), 0);
    manager->setDefaultLoader(nullptr); // so that nothing destroys the stack object
    manager->add("owned", nullptr, nullptr, 0);
    manager->setDefaultLoader(&loader);
}

TEST_F(ResourceManagerTest, IterationVisitsEveryNameOnce) {
    loader.missing.insert("bad");
    Res* a = manager->get("a");
    manager->add("alias", a, nullptr, 1);
    manager->get("bad");
    std::map<std::string, Res*> seen;
    for (auto it = manager->begin(); it != manager->end(); ++it) {
        auto [name, res] = *it;
        // emplace reports false for a name seen before, which catches double visits; the map
        // comparison below catches missed names. An alias and a failed name each appear under
        // their own name, the failed one with null.
        EXPECT_TRUE(seen.emplace(name, res).second) << name;
    }
    EXPECT_EQ(seen, (std::map<std::string, Res*>{{"a", a}, {"alias", a}, {"bad", nullptr}}));
}

TEST_F(ResourceManagerTest, ReleaseOfFailedOrEmptyEntriesIsANoOp) {
    // These entries are built by hand and belong to no name. The failed marker must not be counted
    // down, or the entry would look like an ordinary one.
    ResourceManager<Res>::Entry failed;
    failed.count = ResourceManager<Res>::FAILED;
    EXPECT_TRUE(manager->release(&failed, true));
    EXPECT_EQ(failed.count, ResourceManager<Res>::FAILED);
    ResourceManager<Res>::Entry empty;
    EXPECT_TRUE(manager->release(&empty, false));
    EXPECT_TRUE(manager->release(nullptr, false));
}

TEST(ResourceManagerBase, FindFileTriesSearchPathsInOrder) {
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time apart, and remove_all clears
    // leftovers of an earlier run with the same id.
    fs::path dir = fs::temp_directory_path() / ("rm_find_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    // b.png exists in both directories and a.png in the second one, so the cases show both the
    // order and the move to the next path.
    for (const char* f : {"two/a.png", "one/b.png", "two/b.png"}) {
        FILE* out = fopen((dir / f).c_str(), "wb");
        ASSERT_NE(out, nullptr);
        fclose(out);
    }
    const std::string one = (dir / "one").string(), two = (dir / "two").string();

    base::ResourceManagerBase m;
    m.addPath(nullptr);
    m.addPath("");
    m.addPath(one.c_str());
    m.addPath(two.c_str());
    // The null and the empty path are not stored, so four calls leave two.
    ASSERT_EQ(m.getPaths().size(), 2u);

    char out[1024];
    struct Case {
        const char* name;
        std::string found; // empty: not found
    };
    const Case cases[] = {
        {"a.png", two + "/a.png"},
        {"b.png", one + "/b.png"},
        {"c.png", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = m.findFile(c.name, out, sizeof out);
        EXPECT_EQ(ok, !c.found.empty());
        if (ok) {
            EXPECT_EQ(std::string(out), c.found);
        }
    }
    EXPECT_FALSE(m.findFile(nullptr, out, sizeof out));

    // A candidate cut to the buffer is never opened, even when the cut text names a file.
    std::vector<char> small(one.size() + 3); // fits "<one>/b" but not "<one>/b.png"
    // This file sits exactly where the cut candidate would point: the extra 3 bytes hold '/', 'b'
    // and the terminator. A search that ignored the cut would find it and report success.
    FILE* cut = fopen((one + "/b").c_str(), "wb");
    ASSERT_NE(cut, nullptr);
    fclose(cut);
    EXPECT_FALSE(m.findFile("b.png", small.data(), small.size()));

    // Without search paths only the bare name is tried.
    base::ResourceManagerBase bare;
    const std::string full = two + "/a.png";
    EXPECT_TRUE(bare.findFile(full.c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), full);
    // Without a search path this name is relative to the working directory, where the test has
    // made no such file.
    EXPECT_FALSE(bare.findFile("a.png", out, sizeof out));
    // Four bytes cannot hold the full path, so the search fails although the file exists.
    EXPECT_FALSE(bare.findFile(full.c_str(), small.data(), 4));
    fs::remove_all(dir);
}
