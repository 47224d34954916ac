/*
 * Checks how animation properties and layout trees are read from model XML, first by building each
 * extension straight from a parsed document, then through the model reader. The direct tests pin
 * down defaults, name length, node order and half-readable vectors. The later tests call
 * registerModelExtensions before reading model text, because the readers run during that reading.
 * The last one also has Object build an animation bank from the model and compares its speed list
 * and idle animation with the kinds written in the XML.
 */
#include <base/animation.h>
#include <base/animationbank.h>
#include <base/model.h>
#include <base/modelfile.h>
#include <base/xml.h>
#include <game/modelextensions.h>
#include <game/object.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

base::XMLDocument parse(const std::string& text) {
    return base::XMLDocument::parse(text.c_str());
}

TEST(AnimationPropertyExtension, ReadsNameAndKind) {
    // A name keeps at most 63 characters: n63 comes back whole, while n64, one character longer,
    // loses its final c.
    const std::string n63(63, 'a'), n64 = std::string(63, 'b') + "c";
    const struct {
        std::string xml;
        std::string name;
        // 1 stands for idle and 2 for move; another type such as attack, a missing type or a
        // missing properties element all give 0.
        int kind;
    } cases[] = {
        {"<animation name=\"idle\"><properties type=\"idle\"/></animation>", "idle", 1},
        {"<animation name=\"walk\"><properties type=\"move\"/></animation>", "walk", 2},
        {"<animation name=\"swing\"><properties type=\"attack\"/></animation>", "swing", 0},
        {"<animation name=\"plain\"/>", "plain", 0},
        {"<animation><properties/></animation>", "", 0},
        {"<animation name=\"" + n63 + "\"/>", n63, 0},
        {"<animation name=\"" + n64 + "\"><properties type=\"idle\"/></animation>", std::string(63, 'b'), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        const base::XMLDocument doc = parse(c.xml);
        AnimationPropertyExtension e(&doc);
        EXPECT_EQ(e.getName(), c.name);
        EXPECT_EQ(e.getKind(), c.kind);
        EXPECT_EQ(e.getType(), AnimationPropertyExtension::staticType());
    }
}

TEST(LayoutExtension, EmptyLayoutHasNoTree) {
    // Text and comments are not entries, so a layout holding only those has a null tree, not a
    // root without children.
    for (const char* xml : {"<layout/>", "<layout> text <!-- note --></layout>"}) {
        const base::XMLDocument doc = parse(xml);
        LayoutExtension e(&doc);
        EXPECT_EQ(e.getTree(), nullptr) << xml;
        EXPECT_TRUE(e.getNodes().empty()) << xml;
    }
}

// The element names (a, b, anything, c) play no part; the attributes decide what a node is. The
// input also mixes in an empty name, a two-number scale and a position with a word in it.
TEST(LayoutExtension, ReadsEntriesInDocumentOrder) {
    const base::XMLDocument doc =
        parse("<layout>"
              "<a name=\"hilt\" bone=\"tool\" mesh=\"blade\" shape=\"box\" position=\"1 2 3\">"
              "<b name=\"\" shape=\"sphere\" scale=\"2 3\"/>"
              "<anything instance=\"gem.xml\" orientation=\"0 1 0 0\"/>"
              "</a>"
              "<c position=\"4 five 6\"/>"
              "</layout>");
    LayoutExtension e(&doc);
    ASSERT_NE(e.getTree(), nullptr);
    const auto& nodes = e.getNodes();
    // The root is not in this list. It is reached through getTree and carries index -1, so the
    // four entries are numbered from 0.
    ASSERT_EQ(nodes.size(), 4u);
    const LayoutExtension::Node* root = e.getTree();
    EXPECT_EQ(root->index, -1);
    EXPECT_EQ(root->type, 0);
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(root->children[0], nodes[0].get());
    EXPECT_EQ(root->children[1], nodes[3].get());

    // The type follows the attribute that gives the target: 1 for mesh, 2 for instance, 3 for
    // shape, 0 for none. The first entry has both mesh and shape, and mesh wins. Numbers that
    // cannot be read keep their defaults: "2 3" as a scale gives (2, 3, 1), and "4 five 6" stops
    // at the word and gives (4, 0, 0).
    const struct {
        int type;
        const char* name;
        const char* bone;
        const char* target;
        vec3 position, scale;
        Quaternion orientation;
        const LayoutExtension::Node* parent;
        size_t children;
    } expected[] = {
        {1, "hilt", "tool", "blade", vec3(1, 2, 3), vec3(1, 1, 1), Quaternion(), root, 2},
        {3, nullptr, nullptr, "sphere", vec3(), vec3(2, 3, 1), Quaternion(), nodes[0].get(), 0},
        {2, nullptr, nullptr, "gem.xml", vec3(), vec3(1, 1, 1), Quaternion(0, 1, 0, 0), nodes[0].get(), 0},
        {0, nullptr, nullptr, nullptr, vec3(4, 0, 0), vec3(1, 1, 1), Quaternion(), root, 0},
    };
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        const LayoutExtension::Node& n = *nodes[i];
        const auto& x = expected[i];
        EXPECT_EQ(n.index, static_cast<int>(i));
        EXPECT_EQ(n.type, x.type);
        // EXPECT_STREQ tells null from an empty string, so this also proves that name="" is stored
        // as null, like a missing name.
        EXPECT_STREQ(n.name.get(), x.name);
        EXPECT_STREQ(n.bone.get(), x.bone);
        EXPECT_STREQ(n.target.get(), x.target);
        EXPECT_EQ(n.position, x.position);
        EXPECT_EQ(n.scale, x.scale);
        EXPECT_EQ(n.orientation.w, x.orientation.w);
        EXPECT_EQ(n.orientation.x, x.orientation.x);
        EXPECT_EQ(n.parent, x.parent);
        EXPECT_EQ(n.children.size(), x.children);
        // A parent stands before its children in the list, so a single forward pass meets each
        // parent first.
        if (n.parent != root) {
            EXPECT_LT(n.parent->index, n.index);
        }
    }
}

TEST(ModelExtensions, RegisteredReadersRunOncePerElement) {
    registerModelExtensions();
    registerModelExtensions(); // a second call adds nothing
    std::unique_ptr<base::Model> model(
        base::readModelText("<model version=\"2\">"
                            "<layout><p name=\"tip\"/></layout>"
                            "<animation name=\"idle\" length=\"1\"><properties type=\"idle\"/></animation>"
                            "<animation name=\"walk\" length=\"1\"><properties type=\"move\"/></animation>"
                            "</model>"));
    ASSERT_NE(model, nullptr);
    // One layout and two animation properties. Readers registered twice would have raised this
    // count.
    EXPECT_EQ(model->getExtensions().size(), 3u);
    ASSERT_NE(model->getExtension<LayoutExtension>(), nullptr);
    // The argument picks among extensions of the same type, counting from 0; past the last one the
    // result is null.
    EXPECT_EQ(model->getExtension<LayoutExtension>(1), nullptr);
    EXPECT_STREQ(model->getExtension<AnimationPropertyExtension>(1)->getName(), "walk");
    // Reading a model does not create a bank; that happens when Object::getAnimationBank is asked
    // for one.
    EXPECT_EQ(model->getExtension<AnimationBankExtension>(), nullptr);
    EXPECT_EQ(model->getAnimationCount(), 2);
}

// Many animations (the fuzz seed tools/make_model_fixtures.py writes has 4,000): every one in
// the bank, each with the kind of its own properties, the moves in ascending speed.
TEST(ModelExtensions, BankOfManyAnimationsTakesEachKindOnce) {
    registerModelExtensions();
    // The kinds repeat every three animations: 0, 3, 6 and so on are moves, 1, 4, 7 are idles, and
    // the rest have no properties element.
    const char* kinds[] = {"move", "idle", nullptr};
    const int count = 4000;
    std::string text = "<model version=\"2\"><skeleton><bone name=\"root\" length=\"1\"/></skeleton>";
    for (int i = 0; i < count; ++i) {
        const char* kind = kinds[i % 3];
        text += "<animation name=\"many" + std::to_string(i) + "\" rate=\"30\">";
        if (kind) text += std::string("<properties type=\"") + kind + "\"/>";
        // Only the moves get keys. Their root travels i % 7 + 1 units over 30 frames at 30 frames
        // a second, so many distinct animations share one of a few speeds.
        if (i % 3 == 0)
            text += "<keyset target=\"root\"><position><key frame=\"0\" value=\"0 0 0\"/><key frame=\"30\" "
                    "value=\"0 -" +
                    std::to_string(i % 7 + 1) + " 0\"/></position></keyset>";
        text += "</animation>";
    }
    // A second properties element of a name already seen does not change its kind.
    text += "<animation name=\"many1\"><properties type=\"move\"/></animation></model>";
    std::unique_ptr<base::Model> model(base::readModelText(text.c_str()));
    ASSERT_NE(model, nullptr);
    base::AnimationBank* bank = Object::getAnimationBank(model.get());
    ASSERT_NE(bank, nullptr);
    for (int i = 0; i < count; ++i) {
        const std::string name = "many" + std::to_string(i);
        const base::AnimationBank::Entry* e = bank->pick(base::AnimationID(name.c_str()), -1);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->animation->getName(), name);
    }
    const auto& moves = bank->getSpeedList();
    // Indices 0, 3, ... 3999 are moves, which is (4000 + 2) / 3 = 1334. The repeated many1 at the
    // end must not add to them.
    EXPECT_EQ(moves.size(), static_cast<size_t>((count + 2) / 3));
    for (size_t i = 0; i < moves.size(); ++i) {
        // Skips the four letters of "many" to get the index back: "many12" gives 12.
        const int n = std::stoi(moves[i]->animation->getName() + 4);
        EXPECT_EQ(n % 3, 0) << moves[i]->animation->getName();
        if (i > 0) {
            // Equal speeds are expected between neighbours, so the order is ascending but not
            // strict.
            EXPECT_LE(moves[i - 1]->speed, moves[i]->speed);
        }
    }
    // Without this, a list in which every speed came out the same would pass the loop above.
    EXPECT_GT(moves.back()->speed, moves.front()->speed);
    // many1 is the first animation marked idle, and it stays so despite the later move entry under
    // the same name.
    EXPECT_EQ(Object::getIdleAnimation(model.get()), base::AnimationID("many1"));
}

} // namespace
