// The XCB backend's input on an X server of the test's own (Xvfb): keys,
// text, composed characters, repeats, the wheel, buttons, motion, close
// requests, moves, waking and waiting, and a server that goes away. The
// user is played by a second connection with XTest; the records checked
// are the window system's own, as intuition gets them.
#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <linux/input-event-codes.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/exec/exec.h"
#include "platform/window_system.h"
#include "platform/x11/x11_window_system.h"
#include "tests/display/key_cases.h"
#include "tests/support/in_process.h"
#include "tests/support/skip.h"
#include "tests/support/xvfb.h"

namespace {

harness::XServer server;

using Kind = WindowSystemEventKind;
using Clock = std::chrono::steady_clock;

constexpr uint8_t keycode(int evdev) { return uint8_t(evdev + 8); }

// The test's own connection to the server, that plays the user.
struct User {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;

    bool connect() {
        c = xcb_connect(server.display.c_str(), nullptr);
        if (xcb_connection_has_error(c)) return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        return true;
    }
    ~User() {
        if (c) xcb_disconnect(c);
    }
    // A round trip: the server has acted on everything sent before it.
    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    void fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
        xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, root, x, y, 0);
    }
    void key(int evdev, bool down) { fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode(evdev)); }
    void tap(int evdev) {
        key(evdev, true);
        key(evdev, false);
    }
    void button(uint8_t number, bool down) { fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number); }
    void moveTo(int x, int y) { fake(XCB_MOTION_NOTIFY, 0, int16_t(x), int16_t(y)); }
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name),
                                                           nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
};

constexpr int windowLeft = 40, windowTop = 30;

class X11Input : public testing::Test {
protected:
    WindowSystemWindow record;
    WindowSystemWindow* window = nullptr;
    xcb_window_t windowId = 0;
    User user;

    void SetUp() override {
        std::string reason;
        ASSERT_TRUE(windowSystemStart(WindowSystemUse::Windows, &reason)) << reason;
        ASSERT_NE(x11_backend::connection, nullptr) << "the XCB backend has the display";
        ASSERT_TRUE(windowSystemStartEvents());
        WindowOpening opening;
        opening.title = "input";
        opening.left = windowLeft;
        opening.top = windowTop;
        opening.width = 160;
        opening.height = 120;
        opening.activate = true;
        ASSERT_TRUE(windowSystemOpenWindow(&record, opening));
        window = &record;
        windowId = x11_backend::idOf(window);
        ASSERT_TRUE(user.connect());
        // The pointer rests inside the window, away from where tests click.
        user.moveTo(windowLeft + 150, windowTop + 110);
        user.sync();
        take(Kind::Motion);
    }
    void TearDown() override {
        if (window) windowSystemCloseWindow(window);
        windowSystemStopEvents();
        windowSystemStop();
    }

    // Records other than None, as they come, until `count` records of kind
    // `last` are among them or five seconds pass.
    std::vector<WindowSystemEvent> take(Kind last, int count = 1) {
        return takeUntil([last](const WindowSystemEvent& e) { return e.kind == last; }, count);
    }
    std::vector<WindowSystemEvent> takeUntil(const std::function<bool(const WindowSystemEvent&)>& last, int count) {
        std::vector<WindowSystemEvent> got;
        const auto end = Clock::now() + std::chrono::seconds(5);
        int seen = 0;
        while (seen < count && Clock::now() < end) {
            windowSystemWaitForEvent(50);
            WindowSystemEvent e;
            while (windowSystemPollEvent(&e)) {
                if (e.kind == Kind::None) continue;
                got.push_back(e);
                if (last(e)) ++seen;
            }
            windowSystemClearWake();
        }
        return got;
    }
    // Every record that comes within a short while.
    std::vector<WindowSystemEvent> settle() {
        user.sync();
        std::vector<WindowSystemEvent> got;
        const auto end = Clock::now() + std::chrono::milliseconds(300);
        while (Clock::now() < end) {
            windowSystemWaitForEvent(20);
            WindowSystemEvent e;
            while (windowSystemPollEvent(&e))
                if (e.kind != Kind::None) got.push_back(e);
        }
        return got;
    }
};

TEST_F(X11Input, KeysGiveRawCodesControlCharactersTextAndModifiers) {
    for (const KeyCase& k : keyCases) {
        SCOPED_TRACE(k.name);
        if (k.modifierKey) user.key(k.modifierKey, true);
        user.tap(k.key);
        if (k.modifierKey) user.key(k.modifierKey, false);
        user.sync();
        std::vector<WindowSystemEvent> got = take(Kind::Key, k.modifierKey ? 4 : 2);
        // The modifier's own records, when one is held, frame the key's.
        if (k.modifierKey) {
            ASSERT_GE(got.size(), 2u) << describe(got);
            got.erase(got.begin());
            got.pop_back();
        }
        expectKeyRecords(got, k, window);
        if (HasFatalFailure()) return;
        EXPECT_EQ(got[0].kind, Kind::Key);
        if (got.size() == 3) { EXPECT_EQ(got[1].window, window); }
        const WindowSystemEvent& release = got.back();
        EXPECT_EQ(release.kind, Kind::Key);
        // A modifier key's release already leaves its bit clear.
        EXPECT_EQ(release.modifiers, k.key == KEY_RIGHTALT || k.key == KEY_LEFTMETA ? 0u : k.modifiers);
    }
}

TEST_F(X11Input, CapsLockShowsInTheModifiersUntilPressedAgain) {
    user.tap(KEY_CAPSLOCK);
    user.tap(KEY_A);
    user.tap(KEY_CAPSLOCK);
    user.tap(KEY_A);
    user.sync();
    std::vector<WindowSystemEvent> got = take(Kind::Key, 8);
    std::vector<WindowSystemEvent> texts;
    for (const WindowSystemEvent& e : got)
        if (e.kind == Kind::Text) texts.push_back(e);
    ASSERT_EQ(texts.size(), 2u) << describe(got);
    EXPECT_STREQ(texts[0].text, "A");
    EXPECT_EQ(texts[0].modifiers, windowSystemCapsLock);
    EXPECT_STREQ(texts[1].text, "a");
    EXPECT_EQ(texts[1].modifiers, 0u);
}

// A key held past the server's repeat delay (660 ms unless set) repeats:
// under detectable auto-repeat as presses without releases between them.
TEST_F(X11Input, AHeldKeyRepeatsWithoutReleases) {
    user.key(KEY_B, true);
    user.sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    user.key(KEY_B, false);
    user.tap(KEY_B);
    user.sync();
    const std::vector<WindowSystemEvent> got = takeUntil(
        [](const WindowSystemEvent& e) { return e.kind == Kind::Key && !e.down; }, 2);
    std::vector<WindowSystemEvent> keys;
    size_t texts = 0;
    for (const WindowSystemEvent& e : got) {
        if (e.kind == Kind::Key) keys.push_back(e);
        if (e.kind == Kind::Text) ++texts;
    }
    ASSERT_GE(keys.size(), 5u) << "a press, repeats, a release, then a press and a release: " << describe(got);
    EXPECT_TRUE(keys[0].down);
    EXPECT_FALSE(keys[0].repeat);
    const size_t released = keys.size() - 3;
    for (size_t i = 1; i < released; ++i) {
        EXPECT_TRUE(keys[i].down) << i;
        EXPECT_TRUE(keys[i].repeat) << i;
    }
    EXPECT_FALSE(keys[released].down);
    EXPECT_TRUE(keys[released + 1].down);
    EXPECT_FALSE(keys[released + 1].repeat) << "a press after the release is no repeat";
    EXPECT_FALSE(keys.back().down);
    for (const WindowSystemEvent& k : keys) EXPECT_EQ(k.rawKey, 0x35);
    EXPECT_EQ(texts, released + 1) << "each press types a b: " << describe(got);
}

// A dead key, then a letter: the composed character, once, and nothing for
// the dead key itself. The apostrophe key is made a dead acute here with a
// core keyboard-mapping change, which the server passes on as an XKB map
// change.
TEST_F(X11Input, ADeadKeyAndALetterTypeTheComposedCharacter) {
    setenv("LC_ALL", "en_US.UTF-8", 1);
    const xcb_keysym_t deadKeys[] = {0xfe51 /* dead_acute */, 0xfe57 /* dead_diaeresis */};
    xcb_generic_error_t* error = xcb_request_check(
        user.c, xcb_change_keyboard_mapping_checked(user.c, 1, keycode(KEY_APOSTROPHE), 2, deadKeys));
    ASSERT_EQ(error, nullptr);
    settle();
    user.tap(KEY_APOSTROPHE);
    user.tap(KEY_E);
    user.key(KEY_LEFTSHIFT, true);
    user.tap(KEY_APOSTROPHE);
    user.tap(KEY_O);
    user.key(KEY_LEFTSHIFT, false);
    user.tap(KEY_E);
    user.sync();
    std::vector<WindowSystemEvent> got = take(Kind::Key, 10);
    std::string typed;
    for (const WindowSystemEvent& e : got)
        if (e.kind == Kind::Text) typed += std::string(e.text) + "|";
    EXPECT_EQ(typed, "é|Ö|e|") << describe(got);
    unsetenv("LC_ALL");
}

TEST_F(X11Input, TheWheelButtonsAndMotionGiveTheirRecordsWithThePointerInTheWindow) {
    user.moveTo(windowLeft + 10, windowTop + 20);
    user.button(4, true);
    user.button(4, false);
    user.button(5, true);
    user.button(5, false);
    user.button(6, true);
    user.button(6, false);
    user.button(1, true);
    user.moveTo(windowLeft + 12, windowTop + 25);
    user.button(1, false);
    user.button(3, true);
    user.button(3, false);
    user.button(2, true);
    user.button(2, false);
    user.button(8, true);
    user.button(8, false);
    user.sync();
    const std::vector<WindowSystemEvent> got = take(Kind::Button, 8);
    // And button 8, which has no name of its own.
    std::vector<PointerCase> expected(std::begin(pointerCases), std::end(pointerCases));
    expected.push_back({Kind::Button, WindowSystemButton::Other, true, 0, 12, 25, 0});
    expected.push_back({Kind::Button, WindowSystemButton::Other, false, 0, 12, 25, 0});
    expectPointerRecords(got, expected, window);
    if (HasFailure()) ADD_FAILURE() << describe(got);
}

TEST_F(X11Input, TheWindowManagersDeleteMessageIsACloseRequest) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = windowId;
    message.type = user.atom("WM_PROTOCOLS");
    message.data.data32[0] = user.atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Another protocol's message is none.
    xcb_client_message_event_t other = message;
    other.data.data32[0] = user.atom("WM_TAKE_FOCUS");
    xcb_send_event(user.c, 0, windowId, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&other));
    xcb_send_event(user.c, 0, windowId, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    user.sync();
    const std::vector<WindowSystemEvent> got = take(Kind::CloseRequest);
    ASSERT_EQ(got.size(), 1u) << describe(got);
    EXPECT_EQ(got[0].kind, Kind::CloseRequest);
    EXPECT_EQ(got[0].window, window);
}

TEST_F(X11Input, AWindowMovedOnTheDesktopIsReportedWhereItWentAndOnlyThen) {
    const uint32_t place[] = {200, 150};
    xcb_configure_window(user.c, windowId, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    user.sync();
    std::vector<WindowSystemEvent> got = take(Kind::Moved);
    ASSERT_EQ(got.size(), 1u) << describe(got);
    EXPECT_EQ(got[0].window, window);
    EXPECT_EQ(got[0].x, 200);
    EXPECT_EQ(got[0].y, 150);
    // Raised where it is: configured, not moved.
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(user.c, windowId, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    got = settle();
    EXPECT_TRUE(got.empty()) << describe(got);
}

TEST_F(X11Input, AWakeFromAnotherThreadEndsAWaitAndAGivenWakeEndsTheNextAtOnce) {
    settle();
    windowSystemClearWake();
    EXPECT_FALSE(windowSystemWaitForEvent(100)) << "nothing came";

    const auto before = Clock::now();
    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        windowSystemWake();
    });
    EXPECT_TRUE(windowSystemWaitForEvent(20000));
    waker.join();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(10)) << "the wake ended the wait";
    // Still given: the next wait ends too, until the wakes are cleared.
    EXPECT_TRUE(windowSystemWaitForEvent(20000));
    windowSystemClearWake();
    EXPECT_FALSE(windowSystemWaitForEvent(100));
}

// Events xcb read off the socket while it waited for a reply are already
// queued in the process: a wait must not sleep over them.
TEST_F(X11Input, AWaitReturnsAtOnceForEventsAlreadyReadFromTheServer) {
    settle();
    windowSystemClearWake();
    user.tap(KEY_C);
    user.sync();
    // A round trip of the backend's own reads the key's events with its reply.
    ASSERT_NE(x11_backend::atom("TUMBRA_TEST_ROUND_TRIP"), XCB_ATOM_NONE);
    EXPECT_TRUE(windowSystemWaitForEvent(5000));
    WindowSystemEvent e;
    std::vector<WindowSystemEvent> got;
    while (windowSystemPollEvent(&e))
        if (e.kind != Kind::None) got.push_back(e);
    ASSERT_EQ(got.size(), 3u) << describe(got);
    EXPECT_EQ(got[0].rawKey, 0x33);
    EXPECT_STREQ(got[1].text, "c");
}

// Kept last: the server is gone for the rest of the process.
TEST_F(X11Input, ALostServerGivesNoMoreEventsAndWaitsOnlyForWakes) {
    ASSERT_EQ(SetSignal(0, SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C, 0u);
    user.tap(KEY_D);
    user.sync();
    kill(server.pid, SIGKILL);
    waitpid(server.pid, nullptr, 0);
    server.pid = -1;
    testing::internal::CaptureStderr();
    // Whatever arrived before the loss may still come out; then nothing.
    WindowSystemEvent e;
    for (int i = 0; i < 100 && windowSystemPollEvent(&e); ++i) {}
    windowSystemWaitForEvent(100);
    EXPECT_FALSE(windowSystemPollEvent(&e));
    EXPECT_TRUE(windowSystemLost());
    EXPECT_FALSE(windowSystemPollEvent(&e));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the connection to the display was lost"), std::string::npos) << err;
    EXPECT_NE(SetSignal(0, SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C, 0u) << "the program is asked to stop";

    windowSystemClearWake();
    EXPECT_FALSE(windowSystemWaitForEvent(50));
    std::thread waker([] { windowSystemWake(); });
    waker.join();
    const auto before = Clock::now();
    windowSystemWaitForEvent(20000);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(10)) << "a wake still ends the wait";
    windowSystemClearWake();
    // Closing after the loss frees the record without the server.
    windowSystemCloseWindow(window);
    window = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    harness::prepareTestProcess();
    std::string missing;
    if (!harness::startTestServer(&server, &missing)) return 1;
    unsetenv("SDL_VIDEODRIVER");
    testing::InitGoogleTest(&argc, argv);
    if (!missing.empty()) testing::AddGlobalTestEnvironment(new harness::MissingProgram(missing));
    const int result = RUN_ALL_TESTS();
    harness::stopXvfb(&server);
    return result;
}
