#pragma once

// A game controller read from a Linux joystick device: up to six axes (X, Y, Z, R, U, V) scaled
// to -1..1 with a dead zone, a button mask with per-poll changes, and the point-of-view hat.

#include <base/vec.h>

#include <cstdint>
#include <vector>

namespace base {

class Joystick {
public:
    enum { MaxAxes = 6 };

    Joystick(int axisCount, int buttonCount);
    ~Joystick();
    Joystick(const Joystick&) = delete;
    Joystick& operator=(const Joystick&) = delete;

    // A joystick device with its counts, name and axis map; null when the path does not answer
    // as one.
    static Joystick* openDevice(const char* path);
    // Reads joystick events from a path (a device, or a pipe or file of event records) without
    // blocking. Without the device's axis map, event axes 0-5 are X..V and 6, 7 the hat.
    bool open(const char* path);
    void close();

    // Reads the pending events; a button held over two polls is pressed at the first only.
    bool update();

    // i is taken modulo 32.
    bool isButtonDown(int i) const { return (m_buttons >> (i & 31)) & 1; }
    bool isButtonPressed(int i) const { return (m_buttons & m_changed) >> (i & 31) & 1; }
    bool isButtonReleased(int i) const { return (~m_buttons & m_changed) >> (i & 31) & 1; }
    // The scaled value, 0 inside the dead zone and for an axis the joystick lacks.
    float getAxis(int i) const;
    int getAxisRaw(int i) const;
    // The hat: x +1 east, -1 west; y +1 north, -1 south; (0, 0) centred.
    Point getPOV() const { return Point(m_hatX, m_hatY); }
    // Hundredths of degrees clockwise from north, 65535 when centred.
    int getPOVAngle() const { return m_hatAngle; }
    void setDeadZone(float deadZone) { m_deadZone = deadZone; }
    // Pairs (minimum, maximum) of the first min(n, axis count) axes.
    void getAxisRanges(int n, int* out) const;
    void setAxisRanges(int n, const int* in);

    int getID() const { return m_id; }
    void setID(int id) { m_id = id; }
    const char* getName() const { return m_name; }
    int getAxisCount() const { return m_axisCount; }
    int getButtonCount() const { return m_buttonCount; }

    // The joystick that stands for one that does not exist.
    static Joystick& empty();

private:
    enum : uint8_t { HatX = 6, HatY = 7, Unused = 255 };
    void applyEvent(int type, int number, int value);

    int m_id = -1;
    char m_name[128] = {};
    int m_axisCount;
    int m_buttonCount;
    std::vector<int> m_ranges; // minimum, maximum per axis
    float m_deadZone = 0.1f;
    std::vector<int> m_values;
    uint32_t m_buttons = 0;
    uint32_t m_changed = 0;
    int m_hatX = 0, m_hatY = 0;
    int m_hatAngle = 65535;

    int m_fd = -1;
    uint8_t m_axisRole[256];
    uint32_t m_liveButtons = 0;
    int m_hatRaw[2] = {0, 0};
    unsigned char m_partial[8];
    int m_partialSize = 0;
};

} // namespace base
