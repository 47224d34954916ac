// Values: sharing, members, removal, binding, iteration, conversions, comparison and text.

#include <script/function.h>
#include <script/nametable.h>
#include <script/value.h>
#include <script/valuemap.h>

#include <base/vec.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/capture.h"

using script::NameTable;
using script::Path;
using script::Value;

namespace {

// One line, three levels deep, strings in quotes. Members come out ordered by name, so the
// expected strings below do not depend on the order of writing; names() shows the stored order
// instead.
std::string text(const Value& v) {
    return v.toText(3, true, false, 0).c_str();
}

// The parameter makes every number a Float, even from an integer argument: num(1) is a Float 1,
// which matters where types are compared.
Value num(float f) {
    Value v;
    v = f;
    return v;
}

Value str(const char* s) {
    Value v;
    v = s;
    return v;
}

// Lists members in iteration order. Array elements have no name and appear as "#" and their index,
// so a test can tell an element 0 from a member called "0".
std::vector<std::string> names(const Value& v) {
    std::vector<std::string> out;
    for (const Value::Member& m : v) out.push_back(m.name ? m.name : "#" + std::to_string(m.id));
    return out;
}

} // namespace

// Assigning an object shares its record, while strings and vectors behave as values of their own.
// Value::copy separates records down to the depth given.
TEST(Value, SharingAndCopies) {
    Value a;
    a["x"] = 1;
    Value b = a;
    b["y"] = 2;
    EXPECT_EQ(text(a), "{ x = 1 y = 2 }");
    // The two shares are a and b; the write through b above was seen through a for the same
    // reason.
    EXPECT_EQ(a.useCount(), 2);

    Value s = str("abc");
    Value t = s;
    t = "xyz";
    EXPECT_STREQ(s.getString(), "abc");

    // Moving hands over the share and leaves the source null, not merely unspecified.
    Value moved = std::move(a);
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(text(moved), "{ x = 1 y = 2 }");

    // Vectors copy their components.
    Value v;
    v.set(1, 2);
    Value w = v;
    // A vector component is reached like a member, but the write lands in w alone; v keeps its 1.
    w["x"] = 5.0f;
    EXPECT_EQ(text(v), "(1, 2)");
    EXPECT_EQ(text(w), "(5, 2)");

    Value deep;
    deep["inner"]["k"] = 1;
    // Depth 2 reaches the inner object, so writing 2 through the copy leaves deep's k at 1. With
    // depth 0 the inner record is still shared, and the 3 written through shallow shows up in
    // deep.
    Value copy = Value::copy(deep, 2);
    copy["inner"]["k"] = 2;
    EXPECT_EQ(text(deep), "{ inner = { k = 1 } }");
    Value shallow = Value::copy(deep, 0);
    shallow["inner"]["k"] = 3;
    EXPECT_EQ(text(deep), "{ inner = { k = 3 } }");
}

// Subscripting with a name either gives a place inside the value or refuses by returning the
// shared Value::nullValue. Each case prepares one kind of value and states which of the two
// happens and what the value looks like afterwards.
TEST(Value, CreatingAccess) {
    struct Case {
        const char* name;
        void (*prepare)(Value&);
        const char* member;
        bool created;
        const char* after;
    };
    // Static because the lambdas below are stored as plain function pointers and so cannot
    // capture; a static local can be used without capture.
    static int bound = 4;
    // A null, a free number and a vector lacking the component all turn into an object, dropping
    // what they held: (1, 2) asked for z becomes { z = null }. Asking that vector for x keeps it a
    // vector. Bound or fixed numbers and arrays refuse and stay as they were.
    const Case cases[] = {
        {"null", [](Value&) {}, "a", true, "{ a = null }"},
        {"number", [](Value& v) { v = 5; }, "a", true, "{ a = null }"},
        {"vec2 lacking z", [](Value& v) { v.set(1, 2); }, "z", true, "{ z = null }"},
        {"vec2 x", [](Value& v) { v.set(1, 2); }, "x", true, "(1, 2)"},
        {"bound number", [](Value& v) { v.bind(&bound); }, "a", false, "4"},
        {"fixed number",
         [](Value& v) {
             v.bind(&bound);
             // Letting go of the variable leaves the type fixed, so the number still cannot turn
             // into an object.
             v.unbind();
         },
         "a", false, "4"},
        {"array", [](Value& v) { v.setArray(1); }, "a", false, "[null]"},
    };
    for (const Case& c : cases) {
        Value v;
        c.prepare(v);
        Value& m = v[c.member];
        // A fresh member is null too, so only the address tells it from the shared null that marks
        // a refusal.
        EXPECT_EQ(&m != &Value::nullValue, c.created) << c.name;
        EXPECT_EQ(text(v), c.after) << c.name;
    }

    Value arr;
    arr.setArray();
    // Writing past the end grows the array: index 3 on an empty one gives four elements.
    arr[3] = 1;
    EXPECT_EQ(arr.size(), 4u);
    test::captureOutput();
    // The limit itself is already out of range; the array reports it and hands out the shared null
    // instead of growing.
    EXPECT_EQ(&arr[Value::maxElements], &Value::nullValue);
    EXPECT_EQ(test::capturedOutput(), "Error: Array index 1048576 out of range\n");

    // The shared null stays null whatever is written into it.
    Value& n = const_cast<Value&>(Value::nullValue);
    // Refused accesses hand out this very object as a writable reference, so callers do end up
    // assigning to it. Were one write to stick, every later failed lookup would appear to find
    // that value.
    n = 5;
    n = str("x");
    n["a"] = 1;
    n.setNoCreate(true);
    EXPECT_TRUE(Value::nullValue.isNull());
    EXPECT_FALSE(Value::nullValue.isNoCreate());
}

TEST(Value, VectorsAndSizes) {
    Value v;
    v.set(1, 2, 3, 4);
    EXPECT_EQ(v.size(), 4u);
    Value empty;
    // Choosing the type sets no components: the size is 4 at once, w reads as null, and the
    // conversion to vec3 gives 0 for x.
    empty.setType(Value::Vec4);
    EXPECT_EQ(empty.size(), 4u);
    EXPECT_TRUE(empty.get("w").isNull());
    EXPECT_EQ(empty.toVec3().x, 0.0f);
    // For a string the size is its length; a number has none and gives 0.
    EXPECT_EQ(str("hello").size(), 5u);
    EXPECT_EQ(num(1).size(), 0u);

    float c[4];
    // A number fills all four components, while a string gives zeros.
    num(2).toVec4(c);
    EXPECT_EQ(c[3], 2.0f);
    str("x").toVec4(c);
    EXPECT_EQ(c[0], 0.0f);

    Value fixed3;
    fixed3.set(1, 2, 3);
    // Setting two components on a value that held three makes it a two-component vector; the old z
    // does not linger.
    fixed3.set(7, 8);
    EXPECT_EQ(text(fixed3), "(7, 8)");
}

TEST(Value, MembersPathsAndRemoval) {
    Value o;
    o["a"] = 1;
    o["b"] = 2;
    o["c"] = 3;
    // The last member moves into the hole, so a, b, c becomes c, b. Lookups by name must follow
    // the moved member, which the reads of b and c check.
    EXPECT_TRUE(o.remove("a"));
    EXPECT_EQ(names(o), (std::vector<std::string>{"c", "b"}));
    EXPECT_FALSE(o.remove("a"));
    EXPECT_TRUE(o.get("b").toInt() == 2 && o.get("c").toInt() == 3);

    Value arr;
    arr.setArray(3);
    arr[0] = 0;
    arr[1] = 1;
    arr[2] = 2;
    // Arrays close the gap by shifting instead, keeping their order: [0, 1, 2] becomes [1, 2],
    // numbered from 0 again.
    EXPECT_TRUE(arr.remove(0));
    EXPECT_EQ(text(arr), "[1, 2]");
    EXPECT_EQ(names(arr), (std::vector<std::string>{"#0", "#1"}));

    Value root;
    // member() makes each missing step of the path, whereas find() makes nothing and returns the
    // shared null on a miss or an empty path.
    root.member("a.b.c") = 5;
    EXPECT_EQ(text(root), "{ a = { b = { c = 5 } } }");
    EXPECT_EQ(root.find("a.b.c").toInt(), 5);
    EXPECT_EQ(&root.find("a.x.c"), &Value::nullValue);
    EXPECT_EQ(&root.find(""), &Value::nullValue);
    EXPECT_EQ(root.find(Path("a.b")).size(), 1u);
    EXPECT_TRUE(root.has(Path("a.b.c")));
    EXPECT_FALSE(root.has(Path("a.q")));
    root.set("s", "text");
    root.set("n", 3);
    // A dotted name in set() is a path as well: the value lands in a, beside b, and not in a root
    // member called "a.copy".
    root.set("a.copy", root.get("n"));
    EXPECT_EQ(text(root), "{ a = { b = { c = 5 } copy = 3 } n = 3 s = \"text\" }");

    // With creation switched off a path of two missing names ends at the shared null, yet a single
    // missing name still gets a place of its own.
    root.setNoCreate(true);
    EXPECT_EQ(&root.member("zz.y"), &Value::nullValue);
    EXPECT_NE(&root.member("zz"), &Value::nullValue);

    // Long first components are looked up whole.
    const std::string longName(300, 'q');
    Value l;
    l.member((longName + ".x").c_str()) = 1;
    EXPECT_EQ(l.find((longName + ".x").c_str()).toInt(), 1);
    // The length 300 ends the lookup just before ".x", so both calls must give the same id.
    EXPECT_EQ(NameTable::find(longName.c_str()), NameTable::find((longName + ".x").c_str(), 300));
}

TEST(Value, ManyMembersAndArrayObjects) {
    Value o;
    for (int i = 0; i < 1000; ++i) o[("member" + std::to_string(i)).c_str()] = i;
    EXPECT_EQ(o.size(), 1000u);
    EXPECT_EQ(o.get("member255").toInt(), 255);
    EXPECT_EQ(o.get("member999").toInt(), 999);

    Value arr;
    arr.setArray(1500);
    arr[1234] = 7;
    // Elements become members named after their index in decimal, in the same order: element 1234
    // is found as "1234".
    ASSERT_TRUE(arr.setObject());
    EXPECT_EQ(arr.size(), 1500u);
    EXPECT_EQ(arr.get("1234").toInt(), 7);
    EXPECT_EQ(names(arr)[1499], "1499");

    // The size asked for never cuts members off here: 1500 members stay 1500 elements although 2
    // was given. On a null value the same call makes two null elements.
    ASSERT_TRUE(arr.setArray(2));
    EXPECT_EQ(arr.size(), 1500u);
    EXPECT_EQ(arr.get(1234).toInt(), 7);
    Value small;
    ASSERT_TRUE(small.setArray(2));
    EXPECT_EQ(text(small), "[null, null]");
    EXPECT_TRUE(small.setObject());
    EXPECT_EQ(text(small), "{ 0 = null 1 = null }");
}

// A bound value and a C++ variable act as one. The bind mode decides whose content survives the
// binding and whether writes pass through; unbind() ends the link but keeps the last value and the
// type.
TEST(Value, Binding) {
    {
        float f = 1.5f;
        Value v;
        v = 2.0f;
        // By default the variable wins: the 2 held before is dropped and v reads 1.5.
        ASSERT_TRUE(v.bind(&f));
        EXPECT_EQ(v.toFloat(), 1.5f);
        v = 3;
        EXPECT_EQ(f, 3.0f);
        test::captureOutput();
        // The literal takes the assignment from a C string, which prints nothing here; the same
        // text inside a Value takes the assignment between values, which reports the failed
        // conversion. The float stays 3 throughout.
        v = "3";
        EXPECT_EQ(test::capturedOutput(), "");
        Value s = str("3");
        test::captureOutput();
        v = s;
        EXPECT_EQ(test::capturedOutput(), "Unsupported type conversion\n");
        EXPECT_EQ(f, 3.0f);
    }
    {
        float f = 1.5f;
        Value v;
        v = 2.0f;
        // This mode reverses the first meeting: the value's 2 is written into f.
        ASSERT_TRUE(v.bind(&f, Value::BindScriptWins));
        EXPECT_EQ(f, 2.0f);
    }
    {
        int n = 4;
        float f = 0;
        Value v;
        ASSERT_TRUE(v.bind(&n));
        v.unbind();
        EXPECT_TRUE(v.isFixed());
        EXPECT_EQ(v.toInt(), 4);
        // The type fixed by the int binding outlives it, so a float variable is refused, while
        // another int is accepted and its 9 replaces the kept 4.
        EXPECT_FALSE(v.bind(&f));
        int m = 9;
        EXPECT_TRUE(v.bind(&m));
        EXPECT_EQ(v.toInt(), 9);
        // The value stays an int, so 2.7 is truncated to 2 before it reaches m.
        v = 2.7f;
        EXPECT_EQ(m, 2);
    }
    {
        bool b = false;
        Value v;
        // Writes through v are dropped, but v still follows changes made to b directly.
        ASSERT_TRUE(v.bind(&b, Value::BindReadOnly));
        v = true;
        EXPECT_FALSE(b);
        b = true;
        EXPECT_EQ(text(v), "true");
    }
    {
        // The text starts as malloc memory because assigning through v puts text of its own behind
        // the pointer, and the test releases whatever name holds at the end with free(). After
        // unbind() v can still be read.
        char* name = strdup("old");
        Value v;
        ASSERT_TRUE(v.bind(&name));
        EXPECT_STREQ(v.getString(), "old");
        v = "new";
        EXPECT_STREQ(name, "new");
        v.unbind();
        EXPECT_STREQ(v.getString(), "new");
        free(name);
    }
    {
        vec3 position(1, 2, 3);
        Value data;
        // Binding by name creates the member and ties it to the variable in one step.
        ASSERT_TRUE(data.bind("position", &position));
        EXPECT_EQ(text(data), "{ position = (1, 2, 3) }");
        position.y = 5;
        EXPECT_EQ(data.find("position.y").toFloat(), 5.0f);
        Value other;
        other.set(7, 8, 9);
        // Assigning a whole vector to the bound member writes every component into position,
        // rather than replacing the member with a share of other.
        data["position"] = other;
        EXPECT_EQ(position.x, 7.0f);
        EXPECT_EQ(position.z, 9.0f);
        float health = 10;
        ASSERT_TRUE(data.bind("health", &health));
        data["health"] = 4;
        EXPECT_EQ(health, 4.0f);
        // Unbound, the members keep what they last held: x stays 7 although position.x is set to 0
        // afterwards.
        data["position"].unbind();
        data["health"].unbind();
        position.x = 0;
        EXPECT_EQ(data.find("position.x").toFloat(), 7.0f);
    }
}

TEST(Value, Readings) {
    struct Case {
        Value value;
        bool asBool;
        int32_t asInt;
        uint32_t asUInt;
        float asFloat;
    };
    Value t, h, d, o, a, f;
    t = true;
    h = 0xffffffffu;
    d = -2.9;
    o["x"] = 1;
    a.setArray(1);
    // The cast selects the assignment from a function pointer; the result is a function value
    // without a function.
    f = static_cast<script::Function*>(nullptr);
    // Fractions are cut towards zero: -2.7 gives -2, or 0xfffffffe unsigned. The float nearest
    // 3e10 is 30000001024; as a signed int it is clamped to INT32_MAX, unsigned it keeps its low
    // 32 bits. NaN is true yet reads as 0. Strings are not parsed: "12" gives 1 for being
    // non-empty, "" gives 0.
    const Case cases[] = {
        {t, true, 1, 1, 1},
        {num(-2.7f), true, -2, 0xfffffffeu, -2.7f},
        {num(3e10f), true, INT32_MAX, static_cast<uint32_t>(30000001024ll), 3e10f},
        {num(-3e10f), true, INT32_MIN, static_cast<uint32_t>(-30000001024ll), -3e10f},
        {num(NAN), true, 0, 0, NAN},
        {h, true, -1, 0xffffffffu, 4294967296.0f},
        {d, true, -2, 0xfffffffeu, -2.9f},
        {str("12"), true, 1, 1, 1},
        {str(""), false, 0, 0, 0},
        {o, false, 0, 0, 0},
        {a, false, 0, 0, 0},
        {f, false, 0, 0, 0},
        {Value(), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string name = text(c.value);
        EXPECT_EQ(c.value.asBool(), c.asBool) << name;
        EXPECT_EQ(c.value.asInt(), c.asInt) << name;
        EXPECT_EQ(c.value.asUInt(), c.asUInt) << name;
        // NaN is unequal to itself, so the floating comparison would fail even for the right
        // answer.
        if (std::isnan(c.asFloat))
            EXPECT_TRUE(std::isnan(c.value.asFloat())) << name;
        else
            EXPECT_FLOAT_EQ(c.value.asFloat(), c.asFloat) << name;
    }
    // toBool() and asBool() differ on containers: an object or array is true for the first and
    // false for the second.
    EXPECT_TRUE(o.toBool());
    EXPECT_TRUE(a.toBool());
    EXPECT_FALSE(f.toBool());
}

TEST(Value, FixedConversions) {
    // Each target is fixed to its type, then assigned each source.
    struct Case {
        const char* target;
        const char* source;
        const char* result;
    };
    // Turns a kind named in the table into a value of that type; a name not listed here would give
    // a null value.
    const auto make = [](const char* kind) {
        Value v;
        if (!strcmp(kind, "bool"))
            v = false;
        else if (!strcmp(kind, "int"))
            v = 0;
        else if (!strcmp(kind, "hex"))
            v = 0u;
        else if (!strcmp(kind, "float"))
            v = 0.0f;
        else if (!strcmp(kind, "double"))
            v = 0.0;
        else if (!strcmp(kind, "int 7"))
            v = 7;
        else if (!strcmp(kind, "float -2.5"))
            v = -2.5f;
        else if (!strcmp(kind, "float 5e9"))
            v = 5e9f;
        else if (!strcmp(kind, "double 2.75"))
            v = 2.75;
        else if (!strcmp(kind, "hex ff"))
            v = 0xffu;
        else if (!strcmp(kind, "true"))
            v = true;
        return v;
    };
    // Into an int, fractions are cut off and large values clamped: 5e9 becomes 2147483647. Into a
    // hex, a negative number wraps: -2.5 becomes -2, then 0xfffffffe.
    const Case cases[] = {
        {"bool", "int 7", "true"},
        {"bool", "float -2.5", "true"},
        {"int", "float -2.5", "-2"},
        {"int", "float 5e9", "2147483647"},
        {"int", "hex ff", "255"},
        {"int", "true", "1"},
        {"hex", "float -2.5", "0xfffffffe"},
        {"hex", "int 7", "0x7"},
        {"float", "int 7", "7"},
        {"float", "double 2.75", "2.75"},
        {"double", "float -2.5", "-2.5"},
        {"double", "hex ff", "255"},
        {"float", "true", "1"},
    };
    for (const Case& c : cases) {
        Value target = make(c.target);
        // Binding the copy to a local of its own type and unbinding it again is what fixes the
        // type. The switch has to pick the matching local, and the zero it brings is overwritten
        // by the source afterwards.
        Value variable = target;
        int i = 0;
        bool b = false;
        uint32_t u = 0;
        float f = 0;
        double d = 0;
        switch (target.getType()) {
        case Value::Bool: variable.bind(&b); break;
        case Value::Int: variable.bind(&i); break;
        case Value::Hex: variable.bind(&u); break;
        case Value::Float: variable.bind(&f); break;
        default: variable.bind(&d); break;
        }
        variable.unbind();
        variable = make(c.source);
        EXPECT_EQ(variable.getType(), target.getType()) << c.target << " = " << c.source;
        EXPECT_EQ(text(variable), c.result) << c.target << " = " << c.source;
    }
    Value fixedObject;
    int n = 0;
    fixedObject.bind(&n);
    fixedObject.unbind();
    Value o;
    o["a"] = 1;
    test::captureOutput();
    // Neither an object nor null converts to a fixed int; each assignment reports once, hence the
    // message twice.
    fixedObject = o;
    fixedObject = Value();
    EXPECT_EQ(test::capturedOutput(), "Unsupported type conversion\nUnsupported type conversion\n");
}

TEST(Value, Compare) {
    struct Case {
        Value a, b;
        // -1, 0 and 1 give an order; 2 means different with no order between them.
        int result;
    };
    Value v12, v13, o, p, arr, t, h1, h2;
    v12.set(1, 2);
    v13.set(1, 3);
    o["a"] = 1;
    p["a"] = 1;
    arr.setArray(1);
    t = true;
    h1 = 1u;
    h2 = 0xffffffffu;
    Value i1, i2;
    i1 = -1;
    i2 = 1;
    Value v12b;
    v12b.set(1, 2);
    // Null and "5" compare equal to the numbers 0 and 5, and NaN gives 0 because it is neither
    // less nor greater. An object equals only itself, while an array gives 2 even against itself.
    // Hex values compare unsigned: 0xffffffff is above 1, though read as a signed int it would be
    // -1.
    const Case cases[] = {
        {str("abc"), str("abd"), -1},
        {str("b"), str("a"), 1},
        {str("5"), num(5), 0},
        {Value(), num(0), 0},
        {Value(), Value(), 0},
        {Value(), t, -1},
        {v12, v13, 2},
        {v12, v12b, 0},
        {v12, num(1), 2},
        {o, o, 0},
        {o, p, 2},
        {arr, arr, 2},
        {h1, h2, -1},
        {i1, i2, -1},
        {num(NAN), num(1), 0},
        {num(2), num(1), 1},
        {t, num(1), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a.compare(c.b), c.result) << text(c.a) << " vs " << text(c.b);

    EXPECT_TRUE(v12 == v12b);
    EXPECT_FALSE(v12 == v13);
    EXPECT_FALSE(o == p);
    EXPECT_TRUE(o == o);
    // Equality also needs matching types: the Float 1 and the Hex 1 are not equal.
    EXPECT_FALSE(num(1) == h1);
    EXPECT_TRUE(str("x") == str("x"));
}

// The first argument of toText() is how many levels are opened, the third whether objects are
// spread over lines. Containers below the last level shrink to {...} or [...].
TEST(Value, TextForms) {
    Value o;
    o["b"] = 1;
    o["a"] = "x";
    EXPECT_STREQ(o.toText(1, true, true, 0).c_str(), "{\n  a = \"x\"\n  b = 1\n}");
    EXPECT_STREQ(o.toText(1, true, false, 0).c_str(), "{ a = \"x\" b = 1 }");
    EXPECT_STREQ(o.toText(0, true, true, 0).c_str(), "{...}");

    Value arr;
    arr.setType(Value::Array);
    arr[0] = 1;
    arr[1] = "x";
    arr[2]["k"] = 1;
    // Arrays stay on one line even in the spread-out form, and the object in the third element is
    // one level too deep to open.
    EXPECT_STREQ(arr.toText(1, true, true, 0).c_str(), "[1, \"x\", {...}]");
    EXPECT_STREQ(arr.toText(0, true, true, 0).c_str(), "[...]");

    struct Case {
        Value value;
        const char* text;
    };
    Value h0, hff, v3, v4, emptyObject, emptyArray, nested, t, d, i;
    h0 = 0u;
    hff = 255u;
    v3.set(1.5f, -2, 1e20f);
    v4.set(0, 0.25f, 100000, 1234567);
    emptyObject.setType(Value::Object);
    emptyArray.setType(Value::Array);
    nested["inner"]["deep"] = 2;
    t = true;
    d = 0.1;
    i = -42;
    // Hex zero has no 0x prefix. Floats keep six significant digits, so 1234567 becomes
    // 1.23457e+06 while 100000 is written out. toString() leaves a string on its own unquoted and
    // opens a single level, which closes inner here.
    const Case cases[] = {
        {Value(), "null"},
        {t, "true"},
        {i, "-42"},
        {h0, "0"},
        {hff, "0xff"},
        {num(3), "3"},
        {num(0.5f), "0.5"},
        {d, "0.1"},
        {num(1e-5f), "1e-05"},
        {v3, "(1.5, -2, 1e+20)"},
        {v4, "(0, 0.25, 100000, 1.23457e+06)"},
        {str("s"), "s"},
        {emptyObject, "{}"},
        {emptyArray, "[]"},
        {nested, "{\n  inner = {...}\n}"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.value.toString().c_str(), c.text);
    EXPECT_STREQ(nested.toText(3, true, true, 0).c_str(), "{\n  inner = {\n    deep = 2\n  }\n}");

    // Numbers print the same under a locale with a decimal comma.
    if (setlocale(LC_ALL, "de_DE.UTF-8") || setlocale(LC_ALL, "fr_FR.UTF-8")) {
        // Checked only where one of these locales is installed. The locale belongs to the whole
        // process, so it is put back for the tests that run later.
        EXPECT_STREQ(num(0.5f).toString().c_str(), "0.5");
        setlocale(LC_ALL, "C");
    }
}

TEST(Value, NameTable) {
    const uint32_t a = NameTable::intern("name_table_a");
    EXPECT_EQ(NameTable::intern("name_table_a"), a);
    EXPECT_EQ(NameTable::find("name_table_a"), a);
    EXPECT_STREQ(NameTable::name(a), "name_table_a");
    // Looking up an unknown name does not add it. Ids that stand for no name, including the one
    // just past the last given, read as "" and not as a null pointer.
    EXPECT_EQ(NameTable::find("never interned here"), NameTable::none);
    EXPECT_STREQ(NameTable::name(NameTable::none), "");
    EXPECT_STREQ(NameTable::name(NameTable::count()), "");

    const char* rest = nullptr;
    // The rest begins at the dot, not after it, and is an empty string when the path has one
    // component. With false as second argument an unknown first name gives none.
    EXPECT_EQ(NameTable::firstComponent("name_table_a.b.c", false, &rest), a);
    EXPECT_STREQ(rest, ".b.c");
    EXPECT_EQ(NameTable::firstComponent("name_table_a", false, &rest), a);
    EXPECT_STREQ(rest, "");
    EXPECT_EQ(NameTable::firstComponent("unknown_first.x", false, &rest), NameTable::none);

    // Empty components are dropped, so doubled and trailing dots leave just x and y.
    Path p("x..y.");
    EXPECT_EQ(p.size(), 2u);
    EXPECT_STREQ(p.toText().c_str(), "x.y");
    EXPECT_STREQ((p + "z").toText().c_str(), "x.y.z");
    EXPECT_STREQ(("w" + p).toText().c_str(), "w.x.y");
    EXPECT_TRUE(Path("x.y") == p);
    EXPECT_TRUE(Path("x") != p);
    EXPECT_TRUE(Path(nullptr).empty());
}

TEST(Value, SplitString) {
    struct Case {
        const char* text;
        const char* delimiters;
        bool keepEmpty;
        const char* trim;
        std::vector<std::string> pieces;
    };
    // Keeping empty pieces covers those between delimiters but not one after a final delimiter:
    // "a,b," still gives two. Trimming takes the spaces around a and those after b, but the one
    // before b stays. Empty or null delimiters give no pieces at all, not the whole text.
    const Case cases[] = {
        {"a,b,,c", ",", false, nullptr, {"a", "b", "c"}},
        {"a,b,,c", ",", true, nullptr, {"a", "b", "", "c"}},
        {"a,b,", ",", true, nullptr, {"a", "b"}},
        {"  a ; b  ", ";", false, " ", {"a", " b"}},
        {"a b\tc", " \t", false, nullptr, {"a", "b", "c"}},
        {"abc", "", false, nullptr, {}},
        {"abc", nullptr, false, nullptr, {}},
        {nullptr, ",", false, nullptr, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const RefString& s : script::splitString(c.text, c.delimiters, c.keepEmpty, c.trim))
            got.push_back(s.c_str());
        // A null text must not reach the stream, which requires a valid C string.
        EXPECT_EQ(got, c.pieces) << (c.text ? c.text : "(null)");
    }
}

TEST(Value, IterationAndCallback) {
    Value v;
    v["one"] = 1;
    v["two"] = 2;
    auto it = v.begin();
    // A copied iterator has its own position: stepping the copy must leave the original on "one".
    auto copy = it;
    EXPECT_STREQ(it->name, "one");
    ++copy;
    EXPECT_STREQ(copy->name, "two");
    EXPECT_STREQ(it->name, "one");
    EXPECT_EQ(it->value->toInt(), 1);
    int count = 0;
    // A value without members iterates zero times, so callers need no type check before looping.
    for (const Value::Member& m : num(1)) count += m.value != nullptr;
    EXPECT_EQ(count, 0);

    int calls = 0;
    Value::Callback cb;
    cb.bind([&](Value&) { ++calls; });
    Value vec;
    vec.set(1, 2);
    vec.setCallback(cb);
    vec.notifyChange();
    // A component notifies the callback set on its vector, so the direct call and this one make
    // two.
    vec["x"].notifyChange();
    EXPECT_EQ(calls, 2);
}

TEST(Value, ValueMap) {
    script::ValueMap map;
    map["dialogue"]["line"] = "hello";
    map["other"] = 3;
    EXPECT_EQ(map.size(), 2u);
    EXPECT_STREQ(map.get("dialogue", Value::nullValue).get("line").getString(), "hello");
    // A miss returns the fallback itself rather than a copy, as the address shows.
    EXPECT_EQ(&map.get("missing", Value::nullValue), &Value::nullValue);
    script::ValueMap copy = map;
    // The copied map has entries of its own: erasing from one leaves the other's in place.
    map.erase("dialogue");
    EXPECT_STREQ(copy.get("dialogue", Value::nullValue).get("line").getString(), "hello");
    map.clear();
    EXPECT_TRUE(map.empty());
}

// Builds a chain of 200000 arrays, each the only element of the next. Freeing it with a nested
// call per level could exhaust the stack, so releasing the outermost record has to work through
// the rest without recursing that deep.
TEST(Value, DeepNestingIsFreed) {
    Value v;
    for (int i = 0; i < 200000; ++i) {
        Value outer;
        outer.setArray(1);
        // Moving keeps a single owner for each array, so dropping v at the end lets go of the
        // whole chain at once.
        outer[0] = std::move(v);
        v = std::move(outer);
    }
    v = Value();
    EXPECT_TRUE(v.isNull());
}
