#pragma once

// A number edited through a text part, step buttons and the wheel. Typed text is checked on
// every keystroke and committed on Enter, focus loss or the wheel.

#include <gui/widget.h>

#include <base/delegate.h>

#include <memory>

namespace gui {

class Textbox;

template <class T>
class SpinboxT : public Widget {
public:
    // format prints and scans the value, with %n after the number; not owned.
    SpinboxT(const Rect& rect, Skin* skin, const char* format);

    // Clamps, writes the text, and on a change stores the value and with notify fires.
    void setValue(T value, bool notify = true);
    T getValue() const { return value; }
    T getMinimum() const { return minimum; }
    T getMaximum() const { return maximum; }
    T getStep() const { return step; }
    T getWheelStep() const { return wheelStep; }
    bool isDirty() const { return dirty; }
    const char* getLastText() const { return lastText.get(); }
    Textbox* getTextbox() const { return text; }
    void setRange(T minimum, T maximum);
    void setStep(T step, T wheelStep);
    void commitText(bool notify);
    // Text that does not scan gives 0.
    void parseText(bool notify);
    void setSuffix(const char* suffix);
    virtual void fireValueChanged() {}

    void initialise(Root* root, const PropertyMap& properties) override;

protected:
    // Copies the settings into a copy of the same class.
    void copyTo(SpinboxT& copy) const;

    Textbox* text = nullptr; // a template part
    T value = 0;
    T minimum = 0;
    T maximum = 0;
    T step = 1;
    T wheelStep = 1;
    bool dirty = false;
    std::unique_ptr<char[]> lastText;
    const char* format;

private:
    void textChanged(const char* typed);
    // The bytes format consumes from s; -1 when it scans nothing.
    int consumed(const char* s) const;
};

extern template class SpinboxT<int>;
extern template class SpinboxT<float>;

class Spinbox : public SpinboxT<int> {
    GUI_WIDGET_TYPE(Spinbox, SpinboxT<int>)
public:
    Spinbox(const Rect& rect, Skin* skin);

    Delegate<void(Spinbox*, int)> eventValueChanged;

    void fireValueChanged() override;
    Widget* clone(const char* typeName = nullptr) const override;
};

class SpinboxFloat : public SpinboxT<float> {
    GUI_WIDGET_TYPE(SpinboxFloat, SpinboxT<float>)
public:
    SpinboxFloat(const Rect& rect, Skin* skin);

    Delegate<void(SpinboxFloat*, float)> eventValueChanged;

    void fireValueChanged() override;
    Widget* clone(const char* typeName = nullptr) const override;
};

} // namespace gui
