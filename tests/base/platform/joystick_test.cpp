/*
 * Drives the joystick code with js_event records written into a named pipe instead of a real
 * device. The fixture opens the joystick on the reading end first and the writing end second. A
 * test then sends records, which wait in the pipe until update drains them, and checks the state
 * that poll leaves. The later tests look at joysticks behind base::Input, at the axis ranges and
 * at the search for devices.
 */
#include <base/input.h>
#include <base/joystick.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <linux/joystick.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/capture.h"

using base::Joystick;

namespace {

// A named pipe that stands for a joystick device: the test writes events, the joystick reads.
struct FakeDevice {
    std::string dir;
    std::string path;
    int writer = -1;

    FakeDevice() {
        char name[] = "/tmp/joystickXXXXXX";
        // mkdtemp fills in the X's in place, so the template has to be a writable array.
        dir = mkdtemp(name);
        path = dir + "/js0";
        mkfifo(path.c_str(), 0600);
    }
    // rmdir takes an empty directory, so the pipe goes first, and a test that adds a file must
    // remove it itself.
    ~FakeDevice() {
        if (writer >= 0) close(writer);
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    // Opens the writing end once the joystick has opened the reading one.
    void connect() { writer = open(path.c_str(), O_WRONLY | O_NONBLOCK); }
    void send(int type, int number, int value) {
        js_event e{};
        e.type = static_cast<uint8_t>(type);
        e.number = static_cast<uint8_t>(number);
        e.value = static_cast<int16_t>(value);
        sendBytes(&e, sizeof e);
    }
    // A failed ASSERT_EQ returns from this function alone; the calling test goes on.
    void sendBytes(const void* data, size_t n) { ASSERT_EQ(write(writer, data, n), static_cast<ssize_t>(n)); }
};

struct JoystickEvents : ::testing::Test {
    FakeDevice device;
    Joystick joystick{2, 8};
    void SetUp() override {
        // Opening a pipe for writing with O_NONBLOCK fails while nobody reads it, so the joystick
        // opens first. Its own open must in turn return without waiting for a writer.
        ASSERT_TRUE(joystick.open(device.path.c_str()));
        device.connect();
        ASSERT_GE(device.writer, 0);
    }
};

} // namespace

// The dead zone is a fraction of the half range; what lies beyond it is stretched to reach 1 at
// the end. For -100..100 and 0.1 the zone is 10, so raw 55 gives (55 - 10) / 90 = 0.5.
TEST_F(JoystickEvents, AxisScaling) {
    struct Case {
        int min, max;
        float deadZone;
        int raw;
        float expected;
    };
    const Case cases[] = {
        {-100, 100, 0.1f, 0, 0},
        {-100, 100, 0.1f, 10, 0},
        {-100, 100, 0.1f, -10, 0},
        {-100, 100, 0.1f, 55, 0.5f},
        {-100, 100, 0.1f, 100, 1},
        {-100, 100, 0.1f, -100, -1},
        {-100, 100, 0.1f, 200, 190.0f / 90}, // no clamping
        {-32768, 32767, 0.1f, 0, 0},
        {-32768, 32767, 0.1f, 32767, 1}, // the 0..65535 range shifted
        {0, 1, 0.1f, 1, 0},              // under two units: nothing to scale
        {5, 5, 0.1f, 5, 0},
        {-100, 100, 1.0f, 100, 0},
        {-100, 100, 0.0f, 1, 0.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.min << ".." << c.max << " dz " << c.deadZone << " raw " << c.raw);
        const int range[2] = {c.min, c.max};
        joystick.setAxisRanges(1, range);
        joystick.setDeadZone(c.deadZone);
        device.send(JS_EVENT_AXIS, 0, c.raw);
        joystick.update();
        EXPECT_EQ(joystick.getAxisRaw(0), c.raw);
        EXPECT_NEAR(joystick.getAxis(0), c.expected, 1e-5);
    }
    // Indexes outside the two axes read as 0.
    EXPECT_EQ(joystick.getAxis(-1), 0);
    EXPECT_EQ(joystick.getAxis(2), 0);
    EXPECT_EQ(joystick.getAxisRaw(-1), 0);
}

// Pressed and released compare a poll with the one before. A poll without events must therefore
// end them, while down keeps its state.
TEST_F(JoystickEvents, ButtonsChangeOncePerPoll) {
    struct Poll {
        int event; // -1 none, else the new state of button 2
        bool down, pressed, released;
    };
    const Poll polls[] = {
        {1, true, true, false},
        {-1, true, false, false},
        {0, false, false, true},
        {-1, false, false, false},
    };
    for (const Poll& p : polls) {
        if (p.event >= 0) device.send(JS_EVENT_BUTTON, 2, p.event);
        joystick.update();
        EXPECT_EQ(joystick.isButtonDown(2), p.down);
        EXPECT_EQ(joystick.isButtonPressed(2), p.pressed);
        EXPECT_EQ(joystick.isButtonReleased(2), p.released);
        EXPECT_EQ(joystick.isButtonDown(34), p.down); // modulo 32
    }
    // The kernel sets JS_EVENT_INIT on records that report the state at opening. The flag must not
    // hide the type: button 0 counts as pressed, as in a plain event.
    device.send(JS_EVENT_BUTTON | JS_EVENT_INIT, 40, 1); // beyond the mask: ignored
    device.send(JS_EVENT_BUTTON | JS_EVENT_INIT, 0, 1);
    joystick.update();
    EXPECT_TRUE(joystick.isButtonPressed(0));
}

// One update drains both records and the button ends as it was at the last poll, so no edge shows.
TEST_F(JoystickEvents, PressAndReleaseBetweenPollsIsNotSeen) {
    device.send(JS_EVENT_BUTTON, 1, 1);
    device.send(JS_EVENT_BUTTON, 1, 0);
    joystick.update();
    EXPECT_FALSE(joystick.isButtonPressed(1));
    EXPECT_FALSE(joystick.isButtonDown(1));
}

// A js_event is 8 bytes: time 4, value 2, type 1, number 1. The first 5 end inside value, so the
// joystick has to keep them until the other 3 arrive.
TEST_F(JoystickEvents, RecordSplitAcrossReads) {
    js_event e{};
    e.type = JS_EVENT_BUTTON;
    e.number = 3;
    e.value = 1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&e);
    device.sendBytes(bytes, 5);
    joystick.update();
    EXPECT_FALSE(joystick.isButtonDown(3));
    device.sendBytes(bytes + 5, sizeof e - 5);
    joystick.update();
    EXPECT_TRUE(joystick.isButtonPressed(3));
}

// Axes 6 and 7 feed the hat although this joystick has two axes. The angle is in hundredths of a
// degree clockwise from up, 65535 when centred: right and down gives 13500.
TEST_F(JoystickEvents, HatFromItsAxes) {
    struct Case {
        int x, y; // raw hat axes, y positive down
        int angle;
        Point pov;
    };
    const Case cases[] = {
        {0, -32767, 0, Point(0, 1)},           {32767, -32767, 4500, Point(1, 1)},
        {32767, 0, 9000, Point(1, 0)},         {32767, 32767, 13500, Point(1, -1)},
        {0, 32767, 18000, Point(0, -1)},       {-32767, 0, 27000, Point(-1, 0)},
        {-32767, -32767, 31500, Point(-1, 1)}, {0, 0, 65535, Point(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        device.send(JS_EVENT_AXIS, 6, c.x);
        device.send(JS_EVENT_AXIS, 7, c.y);
        joystick.update();
        EXPECT_EQ(joystick.getPOVAngle(), c.angle);
        EXPECT_EQ(joystick.getPOV(), c.pov);
    }
}

TEST_F(JoystickEvents, InputPollsItsJoysticksAndBindsTheirButtons) {
    base::Input input;
    // This joystick is not opened; it puts the one on the pipe at index 1.
    input.addJoystick(new Joystick(0, 4));
    Joystick* second = new Joystick(0, 4);
    ASSERT_TRUE(second->open(device.path.c_str()));
    input.addJoystick(second);
    input.bindJoystickButton(0, 1, 2);
    input.bindJoystickButton(1, 3, 2); // no joystick 3
    device.send(JS_EVENT_BUTTON, 2, 1);
    input.update();
    EXPECT_TRUE(input.isPressed(0));
    EXPECT_TRUE(input.isDown(0));
    EXPECT_FALSE(input.isDown(1));
    input.update();
    EXPECT_FALSE(input.isPressed(0));
    EXPECT_TRUE(input.isDown(0));
    EXPECT_EQ(input.getJoystick(1), second);
    // A bad index gives the shared empty joystick, not null, so a caller can query the result
    // unchecked.
    EXPECT_EQ(input.getJoystick(5), &Joystick::empty());
    EXPECT_EQ(input.getJoystick(-1), &Joystick::empty());
    EXPECT_FALSE(Joystick::empty().isButtonDown(0));
    EXPECT_EQ(Joystick::empty().getID(), -1);
}

TEST(Joystick, RangesDefaultToPlusMinusHundred) {
    Joystick joystick(2, 0);
    int ranges[6] = {1, 1, 1, 1, 7, 7};
    // Three pairs are asked of two axes, so the third pair keeps its 7s.
    joystick.getAxisRanges(3, ranges);
    EXPECT_EQ(std::vector<int>(ranges, ranges + 6), (std::vector<int>{-100, 100, -100, 100, 7, 7}));
    const int wide[6] = {0, 10, 0, 20, 0, 30};
    joystick.setAxisRanges(3, wide);
    joystick.getAxisRanges(2, ranges);
    EXPECT_EQ(ranges[3], 20);
    EXPECT_EQ(Joystick(9, 0).getAxisCount(), 6);
}

TEST(Joystick, FindSkipsPathsThatAreNotJoysticks) {
    FakeDevice fifo;
    const std::string file = fifo.dir + "/js1";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    base::Input input;
    test::captureOutput();
    EXPECT_EQ(input.findJoysticks((fifo.dir + "/js").c_str()), 0);
    EXPECT_EQ(test::capturedOutput(), "");
    // Has to go before the destructor of fifo runs rmdir.
    unlink(file.c_str());
}
