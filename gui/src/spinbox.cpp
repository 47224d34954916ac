/*
 * Keeps a bounded number in step with an editable text part, for int and float. Typing is only
 * checked and marked dirty; it becomes the value on submit, on lost focus or when the wheel turns.
 * Typed numbers, button presses and wheel turns all end in setValue, which clamps, rewrites the
 * text and reports a change. One format string serves both printing and scanning, and its closing
 * %n is what the typing check relies on.
 */
#include <gui/button.h>
#include <gui/root.h>
#include <gui/spinbox.h>
#include <gui/textbox.h>

#include "convert.h"
#include "widget_local.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace gui {

template <class T>
SpinboxT<T>::SpinboxT(const Rect& r, Skin* s, const char* f) : Widget(r, s), format(f) {}

// The text is rewritten even when the clamped value is unchanged, so an out-of-range entry is
// replaced: with value and maximum both 10, typing 50 shows 10 again and fires nothing.
template <class T>
void SpinboxT<T>::setValue(T v, bool notify) {
    const T c = v < minimum ? minimum : std::min(v, maximum);
    if (text) {
        char buffer[64];
        int n = 0;
        if constexpr (std::is_same_v<T, float>)
            snprintf(buffer, sizeof buffer, format, static_cast<double>(c), &n);
        else
            snprintf(buffer, sizeof buffer, format, c, &n);
        text->setText(buffer);
    }
    if (c != value) {
        value = c;
        if (notify) fireValueChanged();
    }
}

template <class T>
void SpinboxT<T>::setRange(T lo, T hi) {
    minimum = lo;
    maximum = hi;
    setValue(value, true);
}

template <class T>
void SpinboxT<T>::setStep(T s, T w) {
    step = s;
    wheelStep = w;
}

template <class T>
void SpinboxT<T>::commitText(bool notify) {
    if (dirty) parseText(notify);
}

// sscanf doesn't count %n, so a result of 1 means a number was read. Text without one becomes 0
// and is then clamped: a range of 5 to 10 turns it into 5.
template <class T>
void SpinboxT<T>::parseText(bool notify) {
    T v = 0;
    int n = 0;
    const char* t = text && text->getText() ? text->getText() : "";
    if (sscanf(t, format, &v, &n) != 1) v = 0;
    setValue(v, notify);
    dirty = false;
}

template <class T>
void SpinboxT<T>::setSuffix(const char* suffix) {
    if (text) text->setSuffix(suffix);
}

// %n is reached only after a successful conversion, so -1 marks text with no number and can't
// match a length. "12a" gives 2, short of its length 3.
template <class T>
int SpinboxT<T>::consumed(const char* s) const {
    T v = 0;
    int n = -1;
    sscanf(s, format, &v, &n);
    return n;
}

// Rejected typing is undone by restoring the last accepted text. Textbox::setText fires no
// eventChanged, so this doesn't call itself again.
template <class T>
void SpinboxT<T>::textChanged(const char* typed) {
    const std::string t = typed ? typed : "";
    const int length = static_cast<int>(t.size());
    bool accepted = t.empty() || consumed(t.c_str()) == length;
    // A sign or a decimal point alone, while the number is being typed.
    if (!accepted && length <= 2) accepted = consumed((t + "0").c_str()) == length + 1;
    if (accepted) {
        dirty = true;
        lastText = copyText(t.c_str());
    } else if (text) {
        text->setText(lastText ? lastText.get() : "");
    }
}

template <class T>
void SpinboxT<T>::copyTo(SpinboxT& copy) const {
    copy.minimum = minimum;
    copy.maximum = maximum;
    copy.step = step;
    copy.wheelStep = wheelStep;
    copy.value = value;
    // Rewrites the copy's text, which its own initialise wrote from the default value.
    copy.setValue(value, false);
}

// The value is read before its limits, so clamping waits for the setValue at the end, which also
// fills the text without notifying.
template <class T>
void SpinboxT<T>::initialise(Root*, const PropertyMap& p) {
    if (const char* v = property(p, "value")) value = static_cast<T>(floatProperty(v));
    if (const char* v = property(p, "min")) minimum = static_cast<T>(floatProperty(v));
    if (const char* v = property(p, "max")) maximum = static_cast<T>(floatProperty(v));
    if (const char* v = property(p, "step")) step = wheelStep = static_cast<T>(floatProperty(v));
    text = getPart<Textbox>("_text");
    if (const char* v = property(p, "suffix"); v && text) text->setSuffix(v);
    if (text) {
        text->eventChanged.bind([this](Textbox*, const char* t) { textChanged(t); });
        text->eventSubmit.bind([this](Textbox*) { commitText(true); });
        text->eventLostFocus.bind([this](Widget*) { commitText(true); });
        text->eventMouseWheel.bind([this](Widget*, int d) {
            // Takes in a half-typed number silently, so the wheel steps from it: 7 typed, then one
            // notch with a step of 1, gives 8.
            commitText(false);
            setValue(static_cast<T>(value + static_cast<T>(d) * wheelStep), true);
        });
    }
    if (Button* inc = getPart<Button>("_inc"))
        inc->eventPressed.bind([this](Button*) { setValue(static_cast<T>(value + step), true); });
    if (Button* dec = getPart<Button>("_dec"))
        dec->eventPressed.bind([this](Button*) { setValue(static_cast<T>(value - step), true); });
    setValue(value, false);
}

template class SpinboxT<int>;
template class SpinboxT<float>;

Spinbox::Spinbox(const Rect& r, Skin* s) : SpinboxT<int>(r, s, "%d%n") {
    // The limits come first because setValue clamps against them.
    minimum = -100000;
    maximum = 100000;
    setValue(0, true);
}

void Spinbox::fireValueChanged() {
    fire(eventValueChanged, this, value);
}

Widget* Spinbox::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    if (Spinbox* s = cast<Spinbox>(w)) copyTo(*s);
    return w;
}

SpinboxFloat::SpinboxFloat(const Rect& r, Skin* s) : SpinboxT<float>(r, s, "%g%n") {
    minimum = -1000000.0f;
    maximum = 1000000.0f;
    setValue(0, true);
}

void SpinboxFloat::fireValueChanged() {
    fire(eventValueChanged, this, value);
}

Widget* SpinboxFloat::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    if (SpinboxFloat* s = cast<SpinboxFloat>(w)) copyTo(*s);
    return w;
}

} // namespace gui
