#pragma once

// Widget tests on the shared GL context: every Root draws through a real renderer.

#include "support/capture.h"
#include "support/gl_context.h"

#include <gui/root.h>
#include <gui/widget.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

inline bool operator==(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}
inline void PrintTo(const Point& p, std::ostream* os) {
    *os << "(" << p.x << ", " << p.y << ")";
}

// A widget that writes each event it gets into a shared trace as "name event details".
class Probe : public gui::Widget {
    GUI_WIDGET_TYPE(Probe, gui::Widget)
public:
    Probe(const Rect& r, gui::Skin* s) : Widget(r, s) {}
    Probe(const Rect& r, const char* label, std::vector<std::string>* out) : Widget(r, nullptr), trace(out) {
        setName(label);
    }

    void onMouseButton(const Point& p, int pressed, int released) override {
        log("button " + pos(p) + " p" + std::to_string(pressed) + " r" + std::to_string(released));
        Widget::onMouseButton(p, pressed, released);
    }
    void onMouseMove(const Point& from, const Point& to, int buttons) override {
        log("move " + pos(from) + ">" + pos(to) + " b" + std::to_string(buttons));
        Widget::onMouseMove(from, to, buttons);
    }
    bool onMouseWheel(int delta) override {
        log("wheel " + std::to_string(delta));
        return Widget::onMouseWheel(delta) || takesWheel;
    }
    void onMouseEnter() override {
        log("enter");
        Widget::onMouseEnter();
    }
    void onMouseExit() override {
        log("exit");
        Widget::onMouseExit();
    }
    void onKey(int key, uint16_t c, int mods) override {
        log("key " + std::to_string(key) + " " + std::to_string(c) + " " + std::to_string(mods));
    }
    void onFocus() override { log("focus"); }
    void onLoseFocus() override { log("lose"); }

    std::vector<std::string>* trace = nullptr;
    bool takesWheel = false;

private:
    static std::string pos(const Point& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
    void log(const std::string& s) {
        if (trace) trace->push_back(std::string(getName() ? getName() : "?") + " " + s);
    }
};

class Toolkit : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure()) return;
        root = std::make_unique<gui::Root>(200, 100);
        gui::Root::registerWidgetType<Probe>();
    }
    void TearDown() override {
        root.reset();
        GLTest::TearDown();
    }

    gui::Widget* top() { return root->getRootWidget(); }
    // A probe added to parent (the root widget when null).
    Probe* probe(const char* name, const Rect& r, gui::Widget* parent = nullptr) {
        auto* p = new Probe(r, name, &trace);
        (parent ? parent : top())->add(p);
        return p;
    }
    // Takes the trace so far.
    std::vector<std::string> take() { return std::exchange(trace, {}); }

    // Loads a GUI file body and returns its first widget; nothing may print an error.
    gui::Widget* load(const std::string& body) {
        test::captureOutput();
        gui::Widget* w = root->loadString(("<gui>" + body + "</gui>").c_str());
        const std::string out = test::capturedOutput();
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        return w;
    }
    // The first widget of a GUI file body, as a T.
    template <class T>
    T* make(const std::string& xml) {
        T* w = gui::Widget::cast<T>(load(xml));
        EXPECT_NE(w, nullptr) << xml;
        return w;
    }

    std::unique_ptr<gui::Root> root;
    std::vector<std::string> trace;
};

using Trace = std::vector<std::string>;
