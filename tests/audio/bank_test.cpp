// Sound banks read from XML text: the item table they build and the lines they print.

#include "audio_support.h"
#include "support/capture.h"

#include <base/xml.h>

#include <gtest/gtest.h>

#include <sstream>

using audio::AudioSystem;
using audio::Group;
using audio::Sound;

namespace {

// The bank's items, one line each: "slot kind name [details]".
std::string table(const AudioSystem& system, size_t bank = 0) {
    std::ostringstream out;
    const auto& items = system.m_banks.at(bank)->items;
    for (size_t slot = 0; slot < items.size(); ++slot) {
        // The bank number sits above 20 bits of slot, so in bank 0 the id equals the slot, while
        // slot 1 of bank 1 prints as 1048577.
        const int id = audio::makeItemId(static_cast<int>(bank), static_cast<int>(slot));
        const char* name = system.findItemName(id);
        // An item made without a name has none to find, and the dash keeps a null pointer out of
        // the stream.
        out << id << ' ' << (name ? name : "-");
        const audio::Item* item = items[slot].get();
        // A reload can leave a slot with its name but no item, so such slots are printed rather
        // than skipped.
        if (!item) {
            out << " empty\n";
            continue;
        }
        if (item->type == audio::SOUND) {
            const auto* s = static_cast<const Sound*>(item);
            out << " sound file=" << s->file << " mixer=" << s->mixer << " flags=" << s->flags
                << " count=" << s->loopCount;
            // A gain of 0 is left out to keep the expected lines short. The number after the slash
            // is the index of the variable that scales it.
            if (s->gain.value != 0) out << " gain=" << s->gain.value << "/" << s->gain.variable;
        } else {
            const auto* g = static_cast<const Group*>(item);
            // The type prints as its number: in the tables below 2 is a basic group, 3 a random
            // one and 4 a sequence. The members are item ids.
            out << " group " << g->type << " [";
            for (size_t i = 0; i < g->members.size(); ++i) out << (i ? " " : "") << g->members[i];
            out << "]";
        }
        out << "\n";
    }
    return out.str();
}

// Result and printed text of one loadBank call, kept together so that a test can check both.
struct Loaded {
    bool ok;
    std::string output;
};

// The name identifies the bank: loading twice as "snippet" replaces the contents of the first,
// while another name opens a new bank.
Loaded load(AudioSystem& system, const char* xml, const char* name = "snippet") {
    const base::XMLDocument doc = base::XMLDocument::parse(xml);
    // Capturing starts after the parse, so the output holds what loadBank itself prints.
    test::captureOutput();
    const bool ok = system.loadBank(doc, name, false);
    return {ok, test::capturedOutput()};
}

} // namespace

// Settings are inherited from the root and from enclosing groups, and a sound's own elements
// override them. Names are inherited too: a sound inside two groups becomes 'G.inner.deep'.
TEST(Banks, SettingsOfTheRootAndOfGroupsReachTheirSounds) {
    AudioSystem system;
    const Loaded l = load(system, R"(<bank>
        <sound name="early"><source file="a.wav"/></sound>
        <target mixer="sfx"/>
        <group name="G" type="random">
            <loop count="2"/>
            <sound name="hit"><source file="b.wav"/></sound>
            <group name="inner" type="sequence"><sound name="deep"/></group>
        </group>
        <sound name="late"><gain value="0.5" variable="vol"/><target mixer=""/></sound>
        <mixer name="sfx"><volume value="0.8"/></mixer>
    </bank>)");
    ASSERT_TRUE(l.ok);
    // The mixer is created last, yet as 1, the index the sounds listed before it already carry.
    // Definition order therefore doesn't matter to a target.
    EXPECT_EQ(l.output, "Loading 'snippet' as soundbank 0\n"
                        "Creating sound 'early' as 0\n"
                        "Creating random group 'G' as 1\n"
                        "Creating sound 'G.hit' as 2\n"
                        "Creating sequence group 'G.inner' as 3\n"
                        "Creating sound 'G.inner.deep' as 4\n"
                        "Creating sound 'late' as 5\n"
                        "Creating mixer 'sfx' as 1\n");
    // The root's target stands after 'early' but still gives it mixer 1. The loop of G reaches
    // 'deep' through the inner group, hence flags=1 count=2 on both its sounds. The empty mixer
    // name on 'late' replaces the inherited target and leads back to mixer 0.
    EXPECT_EQ(table(system), "0 early sound file=a.wav mixer=1 flags=0 count=0\n"
                             "1 G group 3 [2 3]\n"
                             "2 G.hit sound file=b.wav mixer=1 flags=1 count=2\n"
                             "3 G.inner group 4 [4]\n"
                             "4 G.inner.deep sound file= mixer=1 flags=1 count=2\n"
                             "5 late sound file= mixer=0 flags=0 count=0 gain=0.5/1\n");
    EXPECT_FLOAT_EQ(system.m_mixers.at(1).volume.value, 0.8f);
    // No variable element defines "vol"; being named by a gain is enough to give it index 1, the
    // number after the slash in the table.
    EXPECT_EQ(system.m_variableNames.get("vol", -1), 1);
}

TEST(Banks, ReferencesRedefinitionsAndRefusedElements) {
    AudioSystem system;
    const Loaded l = load(system, R"(<bank>
        <group name="G" type="sequence"><sound ref="later"/><sound ref="G"/></group>
        <sound ref="stray"/>
        <sound><source file="nameless.wav"/></sound>
        <sound name="later"><source file="first.wav"/></sound>
        <sound name="later"><source file="second.wav"/></sound>
        <group name="G" type="odd"/>
        <group><sound name="inside"/></group>
        <mixer name="master"><volume value="0.1"/></mixer>
        <mixer name="loop"><target mixer="loop"/></mixer>
        <attenuation fallloff="1"/>
        <enum/>
        <variable/>
        <event/>
    </bank>)");
    // Refused elements don't fail the load. They show up as printed lines while the rest of the
    // bank is still read.
    ASSERT_TRUE(l.ok);
    // A reference already reserves an id: 'later' is first named inside G and holds slot 1 before
    // its own element is read, so both definitions create it as 1. An unknown group type is
    // reported and the group made a basic one.
    EXPECT_EQ(l.output, "Loading 'snippet' as soundbank 0\n"
                        "Creating sequence group 'G' as 0\n"
                        "Sound 'later' referenced from 'G'\n"
                        "Sound 'G' referenced from 'G'\n"
                        "Error: Referenced sound outside group\n"
                        "Error: Sound must have a name\n"
                        "Creating sound 'later' as 1\n"
                        "Creating sound 'later' as 1\n"
                        "Warning: sound later already exists\n"
                        "Warning: Undefined group type 'odd'\n"
                        "Warning: group G already exists\n"
                        "Creating basic group 'G' as 0\n"
                        "Creating basic group '' as 2\n"
                        "Creating sound 'inside' as 3\n"
                        "Error: Mixer must be named\n"
                        "Creating mixer 'loop' as 1\n"
                        "Error: Mixer loop cannot target loop\n"
                        "Invalid attenuation name\n"
                        "Invalid enum name\n"
                        "Invalid variable name\n"
                        "Invalid event name\n");
    // The last definition wins: 'later' has the second file, and the second G has dropped the two
    // references of the first. The unnamed group takes slot 2 without adding a prefix to 'inside'.
    EXPECT_EQ(table(system), "0 G group 2 []\n"
                             "1 later sound file=second.wav mixer=0 flags=0 count=0\n"
                             "2 - group 2 [3]\n"
                             "3 inside sound file= mixer=0 flags=0 count=0\n");
    // The element named master was refused, so mixer 0 keeps its volume of 1 instead of 0.1.
    EXPECT_FLOAT_EQ(system.m_mixers.at(0).volume.value, 1.f);
    // A mixer that targets itself would make an endless chain; the refused target leaves it under
    // mixer 0.
    EXPECT_EQ(system.m_mixers.at(1).parent, 0);
}

TEST(Banks, EnumsVariablesAttenuationsAndEvents) {
    AudioSystem system;
    const Loaded l = load(system, R"(<bank>
        <enum name="ground" default="1"><m>grass</m><m name="stone"/><m/><m name="x">wood</m></enum>
        <variable name="volume" value="0.5" min="0" max="2"/>
        <attenuation name="near" fallloff="2" distance="10"/>
        <sound name="s"><attenuation ref="near"/><pitch value="1.5" variance="0.2"/><loop/></sound>
        <group name="G" type="switch" enum="ground"><sound ref="s"/><event name="e"><play sound="s"/><stop sound="G"/><x/></event></group>
    </bank>)");
    ASSERT_TRUE(l.ok);
    const int ground = system.m_enumNames.get("ground", -1);
    // Stops the test before a failed lookup, -1, is cast to an unsigned index.
    ASSERT_GT(ground, 0);
    const audio::Enum& e = system.m_enums[static_cast<size_t>(ground)];
    EXPECT_EQ(e.defaultValue, 1);
    // Four m elements give three members. The empty one takes no number, so wood is 2, and text
    // goes before the name attribute, so the last is wood and not x.
    EXPECT_EQ(e.members.size(), 3u);
    EXPECT_EQ(e.members.get("grass", -1), 0);
    EXPECT_EQ(e.members.get("stone", -1), 1);
    EXPECT_EQ(e.members.get("wood", -1), 2);

    const audio::Variable& v =
        system.m_variables.at(static_cast<size_t>(system.m_variableNames.get("volume", -1)));
    EXPECT_FLOAT_EQ(v.value, 0.5f);
    EXPECT_FLOAT_EQ(v.max, 2.f);
    const int near = system.m_attenuationNames.get("near", -1);
    EXPECT_FLOAT_EQ(system.m_attenuations.at(static_cast<size_t>(near)).falloff, 2.f);
    EXPECT_FLOAT_EQ(system.m_attenuations.at(static_cast<size_t>(near)).distance, 10.f);

    const auto* s = static_cast<const Sound*>(system.getItem(system.m_itemNames.get("s", -1)));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->attenuation, near);
    EXPECT_FLOAT_EQ(s->pitch.value, 1.5f);
    EXPECT_FLOAT_EQ(s->pitch.variance, 0.2f);
    // A loop element without a count sets the LOOP flag and no other.
    EXPECT_EQ(s->flags, audio::LOOP);
    const auto* g = static_cast<const Group*>(system.getItem(system.m_itemNames.get("G", -1)));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->enumIndex, ground);

    // An event inside a group gets the group's prefix, as a sound does.
    const int event = system.m_eventNames.get("G.e", -1);
    ASSERT_GT(event, 0);
    const auto& actions = system.m_events[static_cast<size_t>(event)].actions;
    // The unknown x element adds no action, which leaves the play and the stop, in the order of
    // the text.
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].action, audio::EventAction::PLAY);
    EXPECT_EQ(actions[0].item, system.m_itemNames.get("s", -1));
    EXPECT_EQ(actions[1].action, audio::EventAction::STOP);
    EXPECT_EQ(actions[1].item, system.m_itemNames.get("G", -1));
}

TEST(Banks, ReloadKeepsIdsAndASecondBankHasItsOwn) {
    AudioSystem system;
    ASSERT_TRUE(load(system, "<bank><sound name='a'/><sound name='b'/></bank>").ok);
    // Loaded again under the same name: the earlier names keep their slots, new ones follow.
    const Loaded again = load(system, "<bank><sound name='c'/><sound name='b'/></bank>");
    EXPECT_EQ(again.output,
              "Loading 'snippet' as soundbank 0\nCreating sound 'c' as 2\nCreating sound 'b' as 1\n");
    EXPECT_EQ(system.m_banks.size(), 1u);
    // The new text no longer defines 'a', so its slot is emptied, but the name stays and 'c' goes
    // to slot 2 instead of filling the gap.
    EXPECT_EQ(
        table(system),
        "0 a empty\n1 b sound file= mixer=0 flags=0 count=0\n2 c sound file= mixer=0 flags=0 count=0\n");

    const Loaded other = load(system, "<bank><sound name='d'/><sound name='a'/></bank>", "other");
    EXPECT_EQ(
        other.output,
        "Loading 'other' as soundbank 1\nCreating sound 'd' as 1048576\nCreating sound 'a' as 1048577\n");
    // Both banks have named an 'a'. The name now leads to the one loaded last, slot 1 of bank 1.
    EXPECT_EQ(system.m_itemNames.get("a", -1), (1 << 20) | 1);
    EXPECT_NE(system.getItem((1 << 20) | 1), nullptr);

    // Unloading drops the items but not the names: 'b' still maps to id 1, where there is nothing
    // to get.
    EXPECT_TRUE(system.unloadBank("snippet"));
    EXPECT_EQ(system.getItem(1), nullptr);
    EXPECT_EQ(system.m_itemNames.get("b", -1), 1);
    EXPECT_FALSE(system.unloadBank("none"));
}

TEST(Banks, FilesWithoutElementsLoadNothing) {
    AudioSystem system;
    audiotest::Scratch scratch;
    test::captureOutput();
    EXPECT_FALSE(system.loadBank(scratch.path("missing.xml").c_str()));
    EXPECT_FALSE(system.loadBank(scratch.write("empty.xml", std::string("<bank/>")).c_str()));
    // Neither a file that isn't there nor a root without children prints a line; the return value
    // alone tells.
    EXPECT_EQ(test::capturedOutput(), "");
    EXPECT_TRUE(system.m_banks.empty());
}

TEST(Banks, TheGameBankDefinesItsItemsAndLoadsTheirSounds) {
    // The bank's path is relative to the project folder. The change of folder lasts for the whole
    // process.
    ASSERT_EQ(chdir(PROJECT_DIR), 0);
    AudioSystem system;
    test::captureOutput();
    ASSERT_TRUE(system.loadBank("data/audio.xml"));
    const std::string output = test::capturedOutput();
    EXPECT_EQ(output.find("Failed"), std::string::npos) << output;
    EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
    for (const char* name : {"music", "blip", "step", "step.a", "step.b", "swing", "hit"}) {
        SCOPED_TRACE(name);
        const audio::Item* item = system.getItem(system.m_itemNames.get(name, -1));
        ASSERT_NE(item, nullptr);
        if (item->type == audio::SOUND) {
            EXPECT_NE(static_cast<const Sound*>(item)->source, nullptr);
        }
    }
    // The loop above has returned from the test if any of these lookups gave null, so the result
    // can be dereferenced here.
    EXPECT_EQ(system.getItem(system.m_itemNames.get("step", -1))->type, audio::RANDOM_GROUP);
    EXPECT_GT(system.m_mixerNames.get("sfx", -1), 0);
}

TEST(Banks, ItemsPastTheSlotRangeAreRefused) {
    AudioSystem system;
    ASSERT_TRUE(load(system, "<bank><sound name='a'/></bank>", "full").ok);
    ASSERT_TRUE(load(system, "<bank><sound name='b'/></bank>", "next").ok);
    // Fill the first bank's slots up to the last one.
    audio::Bank& full = *system.m_banks.at(0);
    // A null name asks for a new slot on each call, so the loop ends with the bank holding one
    // item more than the mask's value.
    int last = -1;
    while (full.items.size() <= static_cast<size_t>(audio::itemSlotMask))
        last = system.getItemId(full, nullptr, true);
    // The last slot is 1048575, with all 20 slot bits set. One more would give 1048576, which is
    // already the id of slot 0 in the next bank; that is why a full bank has to refuse.
    EXPECT_EQ(last, audio::itemSlotMask);

    const Loaded again = load(system,
                              "<bank><sound name='a'/><sound name='c'/><group name='g' type='random'>"
                              "<sound ref='d'/></group><event name='e'><play sound='f'/></event></bank>",
                              "full");
    // c, the group (whose members are then not read) and the event's f.
    EXPECT_EQ(audiotest::count(again.output, "Error: Bank full holds at most 1048576 items\n"), 3)
        << again.output;
    // 'a' had its slot from the first load and needs no new one, so it loads even into a full
    // bank.
    EXPECT_NE(again.output.find("Creating sound 'a' as 0\n"), std::string::npos);
    for (const char* name : {"c", "g", "d", "f"}) EXPECT_EQ(system.m_itemNames.get(name, -1), -1) << name;
    // The next bank's first sound is still only its own.
    EXPECT_EQ(system.m_itemNames.get("b", -1), 1 << 20);
    EXPECT_STREQ(system.findItemName(1 << 20), "b");
}
