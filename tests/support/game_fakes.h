#pragma once

// A window and a clock without a display, for the loop, the states and the input.

#include <base/game.h>
#include <base/input.h>
#include <base/window.h>

#include <functional>

// A counter at 10 MHz that moves only when told to or when slept on.
struct FakeClock : base::Clock {
    uint64_t now = 1000;
    uint64_t frequency = 10000000;
    uint64_t ticksPerSleep = 10000; // 1 ms
    int sleeps = 0;

    uint64_t getTicks() override { return now; }
    uint64_t getFrequency() override { return frequency; }
    void sleep(int milliseconds) override {
        ++sleeps;
        now += ticksPerSleep * static_cast<uint64_t>(milliseconds);
    }
    void advance(double seconds) { now += static_cast<uint64_t>(seconds * static_cast<double>(frequency)); }
};

// An open window without a context whose message pump runs a script.
struct FakeWindow : base::Window {
    bool open = true;
    bool gl = false;
    bool hasCursor = true;
    Point cursor;
    int pumps = 0;
    int swaps = 0;
    // Called by each pump with its number (from 1); returns what the pump returns.
    std::function<int(int, base::Input&)> onPump;

    FakeWindow(int width = 1280, int height = 1024) : Window(width, height, false, 32, 24, 0) {}

    void setTitle(const char*) override {}
    void setPosition(int x, int y) override {
        m_x = x;
        m_y = y;
    }
    void setSize(int width, int height) override {
        m_width = width;
        m_height = height;
    }
    bool isOpen() const override { return open; }
    bool create() override { return open = true; }
    void destroy() override { open = false; }
    bool makeCurrent() override { return true; }
    void swapBuffers() override { ++swaps; }
    int processEvents(base::Input& input) override {
        ++pumps;
        return onPump ? onPump(pumps, input) : 0;
    }
    Point getCursorPosition() const override { return hasCursor ? cursor : Point(); }
    bool setCursorPosition(int x, int y) override {
        if (!hasCursor) return false;
        cursor = Point(x, y);
        return true;
    }
    void setCursor(int) override {}
    void createCursor(int, const unsigned char*, int, int, int, int) override {}
    bool usesGL() const override { return gl; }
};
