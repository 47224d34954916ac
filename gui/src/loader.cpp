// Reading GUI files into a Root: fonts, generated images, skins, icon lists, templates and
// widget trees.

#include "convert.h"
#include "numbers.h"

#include <gui/font.h>
#include <gui/generatedimage.h>
#include <gui/iconlist.h>
#include <gui/layout.h>
#include <gui/renderer.h>
#include <gui/root.h>
#include <gui/skin.h>
#include <gui/widget.h>

#include <base/file.h>
#include <base/print.h>
#include <base/xml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

namespace gui {

namespace {

bool isElement(const base::XMLElement& e) {
    return e.getKind() == base::XMLElement::ELEMENT;
}

bool hasElementChildren(const base::XMLElement& e) {
    for (const base::XMLElement& c : e)
        if (isElement(c)) return true;
    return false;
}

// With the usual default the result is never null, so callers can dereference it and pass it to
// strstr or strcmp.
const char* text(const base::XMLElement& e, const char* key, const char* def = "") {
    const char* v = e.getAttribute(key, def);
    return v ? v : def;
}

// The image of that name in the renderer, or loaded from the file of that name.
int findOrLoadImage(Renderer* r, const char* file) {
    // Without a renderer or a file name the answer is -1, which the callers report as a failed
    // load.
    if (!r || !file || !*file) return -1;
    const int i = r->findImage(file);
    return i >= 0 ? i : r->loadImage(file);
}

// A widget and its whole subtree.
long long countWidgets(const Widget* w) {
    long long n = 1;
    for (unsigned i = 0; i < static_cast<unsigned>(w->getPartCount()); ++i)
        if (const Widget* p = w->getPart(i)) n += countWidgets(p);
    // Children are counted here only when the widget is its own client; otherwise they are left to
    // the count of the widget that serves as client.
    if (w->getClient() == w)
        for (const Widget* c : *w) n += countWidgets(c);
    return n;
}

} // namespace

// Opens the widget budget for the outermost load and closes it after.
class LoadScope {
public:
    // A negative count means that no load is running, which makes this scope the outermost one.
    // Nested scopes, such as those createWidget opens for child widgets, leave the budget alone
    // and draw on the same count.
    LoadScope(long long& left, bool& reported) : left(left), outer(left < 0) {
        if (!outer) return;
        left = Root::MAX_LOAD_WIDGETS;
        reported = false;
    }
    // A copy would close the budget a second time, possibly in the middle of a load.
    LoadScope(const LoadScope&) = delete;
    LoadScope& operator=(const LoadScope&) = delete;
    ~LoadScope() {
        // Back to the mark for no load, which also lifts the limit in spendWidgets.
        if (outer) left = -1;
    }
    bool isOuter() const { return outer; }

private:
    long long& left;
    bool outer;
};

// State names

int parseStateName(const char* name) {
    // States 0 to 3 are the four words, and "selected" adds 4: "selected highlight" is 5 and
    // "selected" alone is 4. A name with none of the words gives -1, which callers have to check
    // before using it as an index.
    if (!name) return -1;
    static const char* const words[] = {"normal", "highlight", "pressed", "disabled"};
    int state = -1;
    for (int i = 0; i < 4 && state < 0; ++i)
        if (strstr(name, words[i])) state = i;
    if (strstr(name, "selected")) state = state < 0 ? 4 : state + 4;
    return state;
}

// The low two bits hold the horizontal part and the next two the vertical one, starting at 5 for
// left and top. A word replaces just its own half: "right middle" goes from 5 to 6 to 14.
int parseAlignment(const char* text) {
    int align = 5;
    if (!text) return align;
    if (strstr(text, "left")) align = (align & ~3) | 1;
    if (strstr(text, "right")) align = (align & ~3) | 2;
    if (strstr(text, "centre")) align = (align & ~3) | 3;
    if (strstr(text, "top")) align = (align & ~12) | 4;
    if (strstr(text, "bottom")) align = (align & ~12) | 8;
    if (strstr(text, "middle")) align = (align & ~12) | 12;
    return align;
}

// Number lists

int readNumbers(const char* text, long* out, int max) {
    // Numbers are separated by white space; reading stops at the first thing strtol cannot take,
    // so "4, 5" yields one number. Base 0 accepts 0x for hexadecimal and reads a leading 0 as
    // octal, so "010" is 8.
    if (!text) return 0;
    int n = 0;
    const char* p = text;
    while (n < max) {
        char* end = nullptr;
        const long v = strtol(p, &end, 0);
        if (end == p) break;
        out[n++] = v;
        p = end;
    }
    return n;
}

// Text without numbers leaves the rectangle as it was. A short list sets what it has, makes the
// next field 0 and keeps the rest: "5 6" sets x and y, zeroes the width and leaves the height.
void readRect(const char* text, Rect& r) {
    long v[4];
    const int n = readNumbers(text, v, 4);
    if (n == 0) return;
    int* f[4] = {&r.x, &r.y, &r.width, &r.height};
    for (int i = 0; i < n; ++i) *f[i] = fileCoordinate(v[i]);
    if (n < 4) *f[n] = 0;
}

// A single number serves for both values. Missing or empty text changes nothing, while text that
// does not start with a number sets the first value to 0 and keeps the second.
void readPair(const char* text, int& a, int& b) {
    if (!text || !*text) return;
    long v[2];
    const int n = readNumbers(text, v, 2);
    if (n == 0) {
        a = 0;
        return;
    }
    a = fileCoordinate(v[0]);
    b = fileCoordinate(n > 1 ? v[1] : v[0]);
}

// One number fills the four borders, and two alternate: "3 5" gives 3, 5, 3, 5. With three, the
// last border becomes 0. Missing or empty text keeps what is there.
void readBorders(const char* text, uint16_t border[4]) {
    if (!text || !*text) return;
    long v[4];
    const int n = readNumbers(text, v, 4);
    auto u = [](long x) { return static_cast<uint16_t>(x); };
    switch (n) {
    case 0: border[0] = 0; break;
    case 1: border[0] = border[1] = border[2] = border[3] = u(v[0]); break;
    case 2:
        border[0] = border[2] = u(v[0]);
        border[1] = border[3] = u(v[1]);
        break;
    case 3:
        border[0] = u(v[0]);
        border[1] = u(v[1]);
        border[2] = u(v[2]);
        border[3] = 0;
        break;
    default:
        for (int i = 0; i < 4; ++i) border[i] = u(v[i]);
        break;
    }
}

// Files

Widget* Root::load(const char* path, Widget* parent, int flags) {
    base::print("Loading gui %s\n", path ? path : "");
    const base::XMLDocument doc = base::XMLDocument::load(path ? path : "");
    return loadElement(doc.getRoot(), parent, flags);
}

Widget* Root::loadString(const char* source, Widget* parent, int flags) {
    base::print("Loading gui\n");
    const base::XMLDocument doc = base::XMLDocument::parse(source ? source : "");
    return loadElement(doc.getRoot(), parent, flags);
}

Widget* Root::loadWidget(const char* path) {
    // Held around the whole call, so the scope createWidget opens is a nested one.
    LoadScope scope(widgetsLeft, tooManyWidgets);
    const base::XMLDocument doc = base::XMLDocument::load(path ? path : "");
    // Builds the first widget element and ignores the rest. The widget is not added to any parent
    // here; the caller gets it loose.
    for (const base::XMLElement& e : doc.getRoot())
        if (isElement(e) && e == "widget") return createWidget(e, false);
    return nullptr;
}

// Handles the elements in one pass in file order and returns the first widget created, though the
// later ones are added as well. Null can therefore also mean a file with nothing but resources, or
// one whose widgets were switched off by the flags.
Widget* Root::loadElement(const base::XMLElement& element, Widget* parent, int flags) {
    if (!parent) parent = rootWidget.get();
    if (element.size() == 0) return nullptr;
    const Point size = parent->getSize();
    const int width = fileCoordinate(element.getInt("width", size.x));
    const int height = fileCoordinate(element.getInt("height", size.y));
    // When the file was designed for another size than the parent has, its widgets first go into a
    // temporary container of the file's size. For a file of 800x600 in a parent of 1024x768, that
    // container is later resized to 1024x768, so the new widgets go through the resize without
    // disturbing what the parent already holds.
    std::unique_ptr<Widget> design;
    if (width != size.x || height != size.y)
        design = std::make_unique<Widget>(Rect(0, 0, width, height), nullptr);
    Widget* container = design ? design.get() : parent;
    const bool replace = flags & LOAD_REPLACE;
    LoadScope scope(widgetsLeft, tooManyWidgets);
    // A template the file redefines means the file's own definition from its start, so that
    // one naming itself does not build on the previous load's.
    pendingTemplates.clear();
    if (replace && (flags & LOAD_TEMPLATES))
        for (const base::XMLElement& e : element)
            if (isElement(e) && e == "template" && *text(e, "name") && templates.contains(text(e, "name")))
                pendingTemplates[text(e, "name")] = 1;

    Widget* result = nullptr;
    // Order in the file matters: a font must come before the skin naming it, and skins and
    // templates before the widgets using them, unless the Root already has them.
    for (const base::XMLElement& e : element) {
        if (!isElement(e)) continue;
        const char* name = text(e, "name");
        if (e == "font") {
            // Without LOAD_REPLACE a name that is already known wins and the file's element is
            // skipped; the same goes for skins, icon lists and templates.
            if (!(flags & LOAD_SKINS) || (!replace && fonts.contains(name))) continue;
            loadFont(e);
        } else if (e == "skin") {
            if (!(flags & LOAD_SKINS) || (!replace && skins.contains(name))) continue;
            loadSkin(e);
        } else if (e == "genimage") {
            loadGeneratedImage(e);
        } else if (e == "iconlist") {
            if (!(flags & LOAD_ICONS) || (!replace && iconLists.contains(name))) continue;
            loadIconList(e, replace);
        } else if (e == "template") {
            if (!(flags & LOAD_TEMPLATES) || (!replace && templates.contains(name))) continue;
            Widget* w = createWidget(e, true);
            // Later elements may use the template from here on. This also happens when building it
            // failed, and then the name leads to the previous definition again.
            pendingTemplates.erase(name);
            if (!w) {
                base::print("Failed to load template %s\n", name);
            } else if (!*name) {
                base::print("Error: Template has no name\n");
                delete w;
            } else {
                if (templates.contains(name)) base::print("Replacing template %s\n", name);
                addTemplate(name, w);
            }
        } else if (e == "widget") {
            if (!(flags & LOAD_WIDGETS)) continue;
            Widget* w = createWidget(e, false);
            if (!w) continue;
            // Named widgets enter the name map as they join the Root's tree.
            container->add(w);
            if (!result) result = w;
        }
    }

    if (design) {
        // The resize has to come before the move, as the widgets are affected by it only while
        // they are children of the container. Adding a child to the parent takes it out of the
        // container, which is what ends the loop below.
        design->setSize(size.x, size.y);
        while (design->getChildCount() > 0) parent->add(design->getChild(0));
        // The emptied container goes with design.
    }
    pendingTemplates.clear();
    // Only a replacing load displaces earlier skins and fonts, and by now the new widgets are in
    // place and count as users of what they need.
    if (replace) releaseUnused();
    return result;
}

// Resources

void Root::loadFont(const base::XMLElement& e) {
    const char* name = text(e, "name");
    // One font can collect several faces. It is registered if at least one of them loads;
    // otherwise it is freed here and the name stays as it was.
    auto font = std::make_unique<Font>();
    bool loaded = false;

    // An element without children is its own face and may use the font's name as source. A face
    // child has no such default and is skipped if it names no source.
    auto loadFace = [&](const base::XMLElement& face, const char* defaultSource) {
        const char* source = face.getAttribute("source", defaultSource);
        if (!source) return;
        const int size = face.getInt("size", 16);
        if (size <= 0 || size > FontLoader::MAX_SIZE) {
            base::print("Error: Font '%s' size %d is not 1 to %d\n", name, size, FontLoader::MAX_SIZE);
            return;
        }
        const char* characters = face.getAttribute("characters", nullptr);
        std::unique_ptr<FontLoader> loader;
        // The loader is chosen by the ending found in the source; anything without .png or .ttf is
        // taken as the name of a system font.
        if (strstr(source, ".png"))
            loader = std::make_unique<BitmapFont>(source, characters);
        else if (strstr(source, ".ttf"))
            loader = std::make_unique<FreeTypeFont>(source);
        else
            loader = std::make_unique<SystemFont>(source);
        bool ranged = false;
        int first = 0, last = 0;
        // A single number means one character, as readPair uses it for both ends. Without the
        // attribute last stays 0 and no range is added.
        readPair(face.getAttribute("range", nullptr), first, last);
        if (last > 0) {
            loader->addRange(first, last);
            ranged = true;
        }
        for (const base::XMLElement& r : face) {
            if (!isElement(r) || r != "range") continue;
            loader->addRange(r.getInt("start", 0), r.getInt("end", 0));
            ranged = true;
        }
        // 32 to 126 is printable ASCII, used when neither the attribute nor a range child gave a
        // range.
        if (!ranged) loader->addRange(32, 126);
        if (loader->load(font.get(), size)) loaded = true;
    };

    if (!hasElementChildren(e)) {
        loadFace(e, name);
    } else {
        for (const base::XMLElement& face : e)
            if (isElement(face) && face == "face") loadFace(face, nullptr);
    }
    if (!loaded) {
        base::print("Error: Failed to load font '%s'\n", name);
        return;
    }
    // The map gets a plain pointer and loadedFonts owns the font; moving the unique_ptr does not
    // change the address. releaseUnused relies on this split when it compares the two.
    addFont(name, font.get());
    loadedFonts.push_back(std::move(font));
}

// Builds a skin in one of three ways. With inherit it starts as a copy of another skin, an
// existing name is reset and refilled in place so that pointers to it stay valid, and a new name
// gets a new object. The state, font and image children then overwrite what they mention.
void Root::loadSkin(const base::XMLElement& e) {
    const char* name = text(e, "name");
    const char* inherit = e.getAttribute("inherit", nullptr);
    Skin* skin = nullptr;
    std::unique_ptr<Skin> made;
    if (inherit) {
        made = std::make_unique<Skin>(0);
        // The base is copied before the new skin is registered, so a skin can inherit from the
        // earlier one of its own name.
        if (Skin* base = getSkin(inherit))
            *made = *base;
        else
            base::print("Skin '%s' not found when creating '%s'\n", inherit, name);
        skin = made.get();
    } else if (Skin* old = getSkin(name)) {
        base::print("Replacing skin %s\n", name);
        *old = Skin(0);
        skin = old;
    } else {
        made = std::make_unique<Skin>(0);
        skin = made.get();
    }
    if (made && getSkin(name)) base::print("Replacing skin %s\n", name);

    // State 0 has to exist before another state is read or set, and a skin without state elements
    // gets one as well.
    auto ensureFirstState = [skin] {
        if (skin->getStateCount() > 0) return;
        SkinState first;
        first.rect = Rect(0, 0, 0, 0);
        skin->setState(0, first);
    };

    for (const base::XMLElement& c : e) {
        if (!isElement(c)) continue;
        if (c == "state") {
            const char* stateName = text(c, "name", "normal");
            const int index = parseStateName(stateName);
            if (index < 0) {
                base::print("Error: Invalid skin state: %s\n", stateName);
                continue;
            }
            ensureFirstState();
            // Starts from the skin's present answer for this state, so attributes the file leaves
            // out keep their values.
            SkinState s = skin->getState(index);
            readRect(c.getAttribute("coord", nullptr), s.rect);
            readPair(c.getAttribute("offset", nullptr), s.textOffset.x, s.textOffset.y);
            readBorders(c.getAttribute("border", nullptr), s.border);
            // The text colour may be given as colour or forecolour, and the latter wins. State 0
            // defaults to white, even in an inherited skin; other states default to the colour
            // they already have.
            unsigned textColour = c.getUnsigned("colour", index == 0 ? 0xFFFFFFu : s.textColour);
            textColour = c.getUnsigned("forecolour", textColour);
            const unsigned backColour = c.getUnsigned("backcolour", index == 0 ? 0xFFFFFFu : s.backColour);
            // The top byte is forced to full, so colours are opaque whatever the file says:
            // 0x80FF0000 becomes 0xFFFF0000.
            s.textColour = textColour | 0xFF000000u;
            s.backColour = backColour | 0xFF000000u;
            skin->setState(index, s);
        } else if (c == "font") {
            const char* fontName = c.getAttribute("name", nullptr);
            // A font element without a name clears the font. An unknown name does so too, but with
            // a message.
            skin->font = fontName ? getFont(fontName) : nullptr;
            if (fontName && !skin->font)
                base::print("Error: Font '%s' not found for skin '%s'\n", fontName, name);
            skin->fontSize = c.getInt("size", 18);
            skin->alignment = parseAlignment(c.getAttribute("align", nullptr));
        } else if (c == "image") {
            const char* file = text(c, "file");
            skin->image = findOrLoadImage(renderer.get(), file);
            if (skin->image < 0) base::print("Failed to load image '%s' for skin '%s'\n", file, name);
        } else if (c == "generate") {
            base::print("Error: Old gui image generator was removed\n");
        }
    }
    ensureFirstState();
    // Ownership goes to addSkin. A skin refilled in place is registered already and must not be
    // added again.
    if (made) addSkin(name, made.release());
}

void Root::loadGeneratedImage(const base::XMLElement& e) {
    const char* name = text(e, "name", "generated");
    GeneratedImage params;
    // A glyph image takes its radius from the attribute's value and ignores the corner and state
    // children.
    if (e.hasAttribute("glyphs")) {
        if (hasElementChildren(e)) base::print("Error: Generated glyph image cannot also define states\n");
        params.mode = GeneratedImage::GLYPHS;
        params.radius = e.getInt("glyphs", 16);
    } else {
        params.radius = e.getInt("radius", 0);
        params.coreWidth = params.coreHeight = 2;
        readPair(e.getAttribute("core", nullptr), params.coreWidth, params.coreHeight);
        params.lineWidth = e.getInt("line", 1);
        // One bit per state given in the file; it decides which states are filled in and how many
        // the image gets.
        unsigned defined = 0;
        for (const base::XMLElement& c : e) {
            if (!isElement(c)) continue;
            if (c == "corner") {
                const char* corners = text(c, "name");
                const char* style = text(c, "style");
                const int s = strcmp(style, "round") == 0     ? GeneratedImage::ROUND
                              : strcmp(style, "chamfer") == 0 ? GeneratedImage::CHAMFER
                                                              : GeneratedImage::SQUARE;
                static const char* const keys[] = {"tl", "tr", "bl", "br"};
                // One element can style several corners, since each key is searched for in the
                // name: "tl br" sets corners 0 and 3.
                for (int i = 0; i < 4; ++i)
                    if (strstr(corners, keys[i])) params.corner[i] = s;
            } else if (c == "state") {
                const int index = parseStateName(text(c, "name", "normal"));
                if (index < 0) continue;
                params.states[index].back = c.getUnsigned("back", 0);
                params.states[index].line = c.getUnsigned("line", 0xFFFFFFFFu);
                defined |= 1u << index;
            }
        }
        // Where a state left out takes its colours from. Each source has a lower index than its
        // target, so going upwards it is already filled in: with just normal and highlight given,
        // pressed (2) copies highlight, while selected (4) copies normal and 5 copies 4.
        static const int copyFrom[8] = {0, 0, 1, 0, 0, 4, 5, 3};
        for (int i = 1; i < 8; ++i)
            if (!(defined & (1u << i))) params.states[i] = params.states[copyFrom[i]];
        // One selected state (bits 4 to 7) is enough for eight states, and one of bits 1 to 3 for
        // four.
        params.mode = defined & 0xF0u   ? GeneratedImage::EIGHT_STATES
                      : defined & 0x0Eu ? GeneratedImage::FOUR_STATES
                                        : GeneratedImage::ONE_STATE;
    }
    if (renderer) renderer->generateImage(name, params);
}

void Root::loadIconList(const base::XMLElement& e, bool replace) {
    const char* name = text(e, "name");
    // A replacing load extends the existing list in place, so pointers to it stay valid.
    IconList* list = replace ? getIconList(name) : nullptr;
    const bool extend = list != nullptr;
    std::unique_ptr<IconList> made;
    if (!list) {
        made = std::make_unique<IconList>();
        list = made.get();
    }
    for (const base::XMLElement& c : e) {
        if (!isElement(c)) continue;
        if (c == "icon") {
            const char* iconName = text(c, "name");
            // Icons are 16x16 unless the rectangle says otherwise: "32" alone moves the icon to x
            // 32, y 0 and keeps that size.
            Rect r(0, 0, 16, 16);
            readRect(c.getAttribute("rect", nullptr), r);
            // A named icon that is already there gets its new rectangle at the same index, so
            // stored icon numbers still fit. Icons without a name are always added at the end.
            const int existing = extend && *iconName ? list->find(iconName) : -1;
            if (existing >= 0)
                list->setRect(existing, r);
            else
                list->add(iconName, r);
        } else if (c == "image") {
            const char* file = text(c, "file");
            const int image = findOrLoadImage(renderer.get(), file);
            if (image < 0)
                base::print("Failed to load image '%s' for icon set '%s'\n", file, name);
            else
                list->setImage(image);
        }
    }
    // An extended list is registered and owned already, so only a new one is handed over.
    if (made) {
        addIconList(name, made.get());
        loadedIconLists.push_back(std::move(made));
    }
}

// Widgets

bool Root::spendWidgets(long long count) {
    // Outside a load there is no limit. Within one, a request is granted whole or not at all, and
    // a refusal uses up the rest: with 10 left, a template of 12 widgets is refused and so is a
    // single widget after it. The message appears once per load.
    if (widgetsLeft < 0) return true;
    if (count <= widgetsLeft) {
        widgetsLeft -= count;
        return true;
    }
    if (!tooManyWidgets)
        base::print("Error: A gui load may create %lld widgets; the rest are left out\n", MAX_LOAD_WIDGETS);
    tooManyWidgets = true;
    widgetsLeft = 0;
    return false;
}

void Root::releaseUnused() {
    // Skins go first, so that the font of a skin dropped here is no longer counted as used below.
    // Walking backwards keeps the lower indices right after an erase.
    for (size_t i = replacedSkins.size(); i-- > 0;)
        if (replacedSkins[i]->users.count() <= 0)
            replacedSkins.erase(replacedSkins.begin() + static_cast<long>(i));
    // A loaded font stays while the font map, a registered skin or a replaced skin with users
    // still points at it.
    std::unordered_set<const Font*> used;
    for (const auto& node : fonts) used.insert(node.value);
    for (const auto& node : skins)
        if (node.value) used.insert(node.value->font);
    for (const auto& s : replacedSkins) used.insert(s->font);
    for (size_t i = loadedFonts.size(); i-- > 0;)
        if (!used.count(loadedFonts[i].get())) loadedFonts.erase(loadedFonts.begin() + static_cast<long>(i));
}

// Builds one widget and its subtree, from a template copy or through a factory. Attributes are
// applied first, then the children are added, then initialise runs with the collected properties,
// and autosize and layout come last. Returns null when the template is missing, the budget is
// spent or cloning fails; the caller owns the result.
Widget* Root::createWidget(const base::XMLElement& e, bool templatePart) {
    const char* className = e.getAttribute("class", nullptr);
    const char* skinName = text(e, "skin", "default");
    const char* templateName = text(e, "template");
    const char* widgetName = text(e, "name");
    Rect rect(0, 0, 42, 20);
    readRect(e.getAttribute("rect", nullptr), rect);

    LoadScope scope(widgetsLeft, tooManyWidgets);
    Widget* w = nullptr;
    if (*templateName) {
        Widget* t = pendingTemplates.contains(templateName) ? nullptr : getTemplate(templateName);
        if (!t) {
            base::print("Error: Can't find template '%s'\n", templateName);
            return nullptr;
        }
        // Charged for the whole subtree before cloning, so a copy that would exceed the budget is
        // not even begun.
        if (!spendWidgets(countWidgets(t))) return nullptr;
        const char* type = t->typeName();
        // A class the Root does not know falls back to the template's own type.
        if (className && getWidgetFactory(className)) {
            type = className;
        } else if (className) {
            base::print("Error: Widget type %s not registered. Using %s as fallback\n", className,
                        t->typeName());
        }
        if (strcmp(type, t->typeName()) != 0) base::print("Changing type %s -> %s\n", t->typeName(), type);
        w = t->clone(type);
        if (!w) return nullptr;
        w->suspendLayout();
        w->setPosition(rect.x, rect.y);
        // Without a rect attribute the copy keeps the template's size, though it has just been
        // moved to 0, 0.
        if (e.hasAttribute("rect")) w->setSize(rect.width, rect.height);
        if (e.hasAttribute("skin"))
            if (Skin* s = getSkin(skinName)) w->setSkin(s);
        // Set in both cases, as the copy comes from widgets that were themselves built as template
        // parts.
        w->setTemplatePart(templatePart);
    } else {
        if (!spendWidgets(1)) return nullptr;
        if (!className) className = "Widget";
        Skin* skin = getSkin(skinName);
        if (!skin) base::print("Error: Skin %s undefined for %s '%s'\n", skinName, className, widgetName);
        WidgetFactory factory = getWidgetFactory(className);
        if (!factory) {
            base::print("Error: Widget type %s not registered. Using %s as fallback\n", className, "Widget");
            w = new Widget(rect, skin);
        } else {
            w = factory(rect, skin);
        }
        if (templatePart) w->setTemplatePart(true);
    }

    w->setName(widgetName);
    if (const char* anchor = e.getAttribute("anchor", nullptr)) w->setAnchor(anchor);
    if (e.getInt("relative", 0)) w->setRelative(true);
    if (e.getInt("inheritstate", 0)) w->setInheritState(true);
    // Only a zero has an effect here, as on the next line: visible="1" does not show a copy whose
    // template is hidden.
    if (e.getInt("visible", 1) == 0) w->setVisible(false);
    if (e.getInt("enabled", 1) == 0) w->setEnabled(false);
    if (e.hasAttribute("tangible")) w->setTangible(e.getInt("tangible", 0));
    if (e.hasAttribute("colour")) w->setColour(e.getUnsigned("colour", 0) & 0xFFFFFFu, 1);
    if (e.hasAttribute("alpha")) w->setAlpha(e.getFloat("alpha", 1));
    if (const char* tip = e.getAttribute("tip", nullptr)) w->setTip(tip);

    // Attributes come first and property children after them, so a property overrides an attribute
    // of the same name. Items are stored under their position, "0" for the first, and an item's
    // own text wins over its text attribute.
    PropertyMap properties(8);
    for (const auto& a : e.getAttributes()) properties[a.key] = a.value.str() ? a.value.str() : "";
    int items = 0;
    for (const base::XMLElement& c : e) {
        if (!isElement(c)) continue;
        if (c == "property") {
            for (const auto& a : c.getAttributes()) properties[a.key] = a.value.str() ? a.value.str() : "";
        } else if (c == "item") {
            const char* itemText = c.getText();
            if (!itemText) itemText = text(c, "text");
            const std::string key = std::to_string(items);
            properties[key.c_str()] = itemText;
            properties["count"] = key;
            ++items;
        }
    }

    // Layout is held while children join, so they are arranged together at resumeLayout.
    w->suspendLayout();
    for (const base::XMLElement& c : e) {
        if (!isElement(c) || c != "widget") continue;
        if (Widget* child = createWidget(c, templatePart)) w->add(child);
    }
    // Must follow the children: list and combo boxes look up parts such as "_scroll" and "_list"
    // here, and those may have just been added.
    w->initialise(this, properties);

    if (e.getInt("autosize", 0)) w->setAutosize(true);
    if (const char* layoutName = e.getAttribute("layout", nullptr)) {
        Layout* l = createLayout(layoutName, fileCoordinate(e.getInt("margin", 0)),
                                 fileCoordinate(e.getInt("spacing", 0)));
        if (!l) base::print("Error: Layout '%s' undefined\n", layoutName);
        // An unknown layout name gives a message and sets a null layout.
        w->setLayout(l);
    }
    w->resumeLayout(true);

    // A plain Widget may do without a skin, so just the other types are reported.
    if (!w->getSkin() && strcmp(w->typeName(), "Widget") != 0)
        base::print("Error: widget '%s' [%s] has no skin\n", w->getName() ? w->getName() : "", w->typeName());
    return w;
}

} // namespace gui
