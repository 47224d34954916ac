/*
 * Reads a Linux joystick device and presents it as axes, a button mask and a hat. openDevice
 * queries the device and assigns a role to its axes. update() drains the pending events through
 * applyEvent into live values, then publishes the buttons and the hat for the step, while axis
 * values are visible at once. getAxis scales a raw value by the axis range and the dead zone.
 */
#include <base/joystick.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/joystick.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace base {

Joystick::Joystick(int axisCount, int buttonCount)
    : m_axisCount(axisCount < 0         ? 0
                  : axisCount > MaxAxes ? MaxAxes
                                        : axisCount),
      m_buttonCount(buttonCount) {
    for (int i = 0; i < m_axisCount; ++i) {
        m_ranges.push_back(-100);
        m_ranges.push_back(100);
    }
    m_values.assign(m_axisCount, 0);
    // HatX, HatY and Unused share this byte with the axis slots, so their values must lie outside
    // the slot numbers. openDevice replaces the whole table with the device's own layout.
    memset(m_axisRole, Unused, sizeof m_axisRole);
    for (int i = 0; i < m_axisCount; ++i) m_axisRole[i] = static_cast<uint8_t>(i);
    m_axisRole[6] = HatX;
    m_axisRole[7] = HatY;
}

Joystick::~Joystick() {
    close();
}

Joystick& Joystick::empty() {
    // One object shared by all callers, so it must not be deleted or changed.
    static Joystick none(0, 0);
    return none;
}

bool Joystick::open(const char* path) {
    close();
    m_fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return m_fd >= 0;
}

void Joystick::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    // Half an event from the old device must not be joined to the first bytes of the next one.
    m_partialSize = 0;
}

Joystick* Joystick::openDevice(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    uint8_t axes = 0, buttons = 0;
    // A file that does not answer these requests is not a joystick.
    if (ioctl(fd, JSIOCGAXES, &axes) < 0 || ioctl(fd, JSIOCGBUTTONS, &buttons) < 0) {
        ::close(fd);
        return nullptr;
    }
    uint8_t map[ABS_CNT];
    if (ioctl(fd, JSIOCGAXMAP, map) < 0) {
        // Without a map, the axis number is taken as the axis code.
        for (int i = 0; i < ABS_CNT; ++i) map[i] = static_cast<uint8_t>(i);
    }
    // Hat axes feed the hat; the others fill X, Y, Z, R, U, V in the device's order.
    uint8_t role[256];
    memset(role, Unused, sizeof role);
    int count = 0;
    // Axes in the order X, Y, HAT0X, HAT0Y, Z get the roles 0, 1, HatX, HatY, 2. Axes beyond
    // MaxAxes stay Unused.
    for (int i = 0; i < axes && i < ABS_CNT; ++i) {
        if (map[i] == ABS_HAT0X)
            role[i] = HatX;
        else if (map[i] == ABS_HAT0Y)
            role[i] = HatY;
        else if (count < MaxAxes)
            role[i] = static_cast<uint8_t>(count++);
    }
    Joystick* joystick = new Joystick(count, buttons);
    memcpy(joystick->m_axisRole, role, sizeof role);
    for (int i = 0; i < count; ++i) {
        // The joystick interface reports axes in this range, which replaces the constructor's
        // ±100.
        joystick->m_ranges[2 * i] = -32767;
        joystick->m_ranges[2 * i + 1] = 32767;
    }
    if (ioctl(fd, JSIOCGNAME(sizeof joystick->m_name - 1), joystick->m_name) < 0) {
        strcpy(joystick->m_name, "Unknown");
    }
    // A long name may fill the buffer without a terminator, so the last byte is set by hand.
    joystick->m_name[sizeof joystick->m_name - 1] = 0;
    // From here on the joystick owns the descriptor and closes it in its destructor.
    joystick->m_fd = fd;
    return joystick;
}

void Joystick::applyEvent(int type, int number, int value) {
    // The driver marks the initial state it sends after opening with this bit. Removing it lets
    // those events set the starting values like ordinary ones.
    type &= ~JS_EVENT_INIT;
    if (type == JS_EVENT_BUTTON) {
        if (number >= 32) return;
        if (value)
            m_liveButtons |= 1u << number;
        else
            m_liveButtons &= ~(1u << number);
    } else if (type == JS_EVENT_AXIS) {
        const uint8_t role = m_axisRole[number & 255];
        if (role == HatX)
            m_hatRaw[0] = value;
        else if (role == HatY)
            m_hatRaw[1] = value;
        else if (role < m_axisCount)
            m_values[role] = value;
    }
}

bool Joystick::update() {
    if (m_fd >= 0) {
        unsigned char buffer[sizeof(js_event) * 64];
        int have = m_partialSize;
        // Bytes of an event cut off in the last call go in front of the new data.
        memcpy(buffer, m_partial, have);
        for (;;) {
            const ssize_t n = read(m_fd, buffer + have, sizeof buffer - have);
            if (n < 0 && errno == EINTR) continue;
            // The descriptor does not block, so an empty queue ends the loop here, as do end of
            // file and other errors.
            if (n <= 0) break;
            have += static_cast<int>(n);
            int used = 0;
            for (; have - used >= static_cast<int>(sizeof(js_event)); used += sizeof(js_event)) {
                js_event e;
                memcpy(&e, buffer + used, sizeof e);
                applyEvent(e.type, e.number, e.value);
            }
            // The remainder is shorter than one event, so there is always room to read on. Of 20
            // bytes, two events of 8 are used and 4 are kept.
            memmove(buffer, buffer + used, have - used);
            have -= used;
        }
        m_partialSize = have;
        memcpy(m_partial, buffer, have);
    }

    // Has to be computed before m_buttons is replaced. Only the states at the two updates are
    // compared.
    m_changed = m_buttons ^ m_liveButtons;
    m_buttons = m_liveButtons;

    // Hat axes give -1, 0 or 1 per direction, scaled to the axis range.
    const int hx = m_hatRaw[0] > 16383 ? 1 : m_hatRaw[0] < -16383 ? -1 : 0;
    const int hy = m_hatRaw[1] > 16383 ? 1 : m_hatRaw[1] < -16383 ? -1 : 0; // +1 is down
    static const int angles[3][3] = {
        // hy = -1 (north), 0, +1 (south); by hx = -1, 0, +1
        {31500, 0, 4500},
        {27000, 65535, 9000},
        {22500, 18000, 13500},
    };
    // Angles are hundredths of a degree, clockwise from north; 65535 means centred. Right and up
    // gives hx = 1 and hy = −1, so 4500, from which m_hatX and m_hatY both become 1. m_hatY counts
    // up as positive, opposite to hy.
    m_hatAngle = angles[hy + 1][hx + 1];
    if (m_hatAngle > 36000) {
        m_hatX = m_hatY = 0;
    } else {
        m_hatX = m_hatAngle == 0 || m_hatAngle == 18000 ? 0 : m_hatAngle < 18000 ? 1 : -1;
        m_hatY = m_hatAngle == 9000 || m_hatAngle == 27000 ? 0
                 : m_hatAngle < 9000 || m_hatAngle > 27000 ? 1
                                                           : -1;
    }
    return true;
}

float Joystick::getAxis(int i) const {
    if (i < 0 || i >= m_axisCount) return 0;
    // 64 bits, because a range set by the caller may span more than an int can hold.
    const int64_t min = m_ranges[2 * i], max = m_ranges[2 * i + 1];
    const int64_t half = (max - min) / 2;
    const int64_t live =
        static_cast<int64_t>(static_cast<float>(half) - m_deadZone * static_cast<float>(half));
    // A range under two units or a dead zone of the whole half range leaves nothing to scale.
    if (live <= 0) return 0;
    const int64_t v = m_values[i];
    // The output starts at 0 on the edge of the dead zone and does not jump. With a range of ±100
    // and a dead zone of 0.25, live is 75: a value of 40 gives (40 − 25) / 75 = 0.2. Values
    // outside the range give results beyond ±1.
    if (v > max - live) return static_cast<float>(v - (max - live)) / static_cast<float>(live);
    if (v < min + live) return static_cast<float>(v - (min + live)) / static_cast<float>(live);
    return 0;
}

int Joystick::getAxisRaw(int i) const {
    return i >= 0 && i < m_axisCount ? m_values[i] : 0;
}

void Joystick::getAxisRanges(int n, int* out) const {
    // out needs room for a minimum and a maximum per axis copied; entries past the axis count are
    // left untouched.
    for (int i = 0; i < n && i < m_axisCount; ++i) {
        out[2 * i] = m_ranges[2 * i];
        out[2 * i + 1] = m_ranges[2 * i + 1];
    }
}

void Joystick::setAxisRanges(int n, const int* in) {
    // Changes only how getAxis scales; the stored raw values stay as they are.
    for (int i = 0; i < n && i < m_axisCount; ++i) {
        m_ranges[2 * i] = in[2 * i];
        m_ranges[2 * i + 1] = in[2 * i + 1];
    }
}

} // namespace base
