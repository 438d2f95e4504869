// runFrameLoop driven through real signals and real window messages: the
// display, the frame timer and GL are the real ones on the offscreen driver.
// Messages are queued at the window's port before the loop waits, so that
// they and any signal raised with them arrive in one wake-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <thread>

#include "display/display.h"
#include "display/frame_timer.h"
#include "host/host_link.h"
#include "loop/frame_loop.h"
#include "platform/main/workbench.h"
#include "startup/launch_options.h"
#include "state/scene_state.h"
#include "startup/startup.h"
#include "tests/support/in_process.h"
#include "tests/support/probe.h"
#include "tests/support/trace.h"

using namespace harness;

// The loop leaves through the shutdown only when a reopen fails; in this
// process that is a failure of the test, seen as its exit.
[[noreturn]] void platformExit(int status) { std::exit(status == 0 ? 99 : status); }

namespace {

// Character codes, as an IDCMP_VANILLAKEY message carries them; the raw code of the Escape key is
// a different number, 0x45.
constexpr UWORD tab = 9, escape = 27;

// Appends to the same file the traced calls go to, so the mark lands after everything traced so
// far. run() finds its own stretch of the trace by these "== " lines.
void markTrace(const std::string& text) {
    int fd = open(traceFile().c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string line = "== " + text + "\n";
    ASSERT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
    close(fd);
}

class FrameLoop : public testing::Test {
protected:
    // One display and one timer serve all the tests of the suite. No host exists here, so the
    // host's signal bit is allocated by hand, which lets a test raise hostSignalMask as a host
    // would.
    static void SetUpTestSuite() {
        setDefaultLaunchOptions();
        sceneState = initialSceneState;
        ASSERT_EQ(openLibraries(), 0);
        ASSERT_EQ(startDisplay(), 1);
        ASSERT_EQ(openFrameTimer(), 1);
        hostSignal = AllocSignal(-1);
        ASSERT_GE(hostSignal, 0);
        hostSignalMask = 1u << hostSignal;
        for (GLenum cap : {GL_LIGHTING, GL_LIGHT0, GL_LIGHT1, GL_LIGHT2, GL_LIGHT3}) glEnable(cap);
        replies = CreateMsgPort();
    }
    static void TearDownTestSuite() {
        DeleteMsgPort(replies);
        closeDisplay();
        closeFrameTimer();
        closeLibraries();
    }
    // Only the scene starts afresh for each test; launchOptions and the window carry over from the
    // test before.
    void SetUp() override { sceneState = initialSceneState; }

    // Must be called before run(), from the task that runs the loop. The reply port and the count
    // belong together: run() compares what came back with what was queued.
    void queue(ULONG messageClass, UWORD code) {
        messages.emplace_back();
        IntuiMessage& m = messages.back();
        m.Class = messageClass;
        m.Code = code;
        m.ExecMessage.mn_ReplyPort = replies;
        PutMsg(window->UserPort, &m.ExecMessage);
        ++queued;
    }
    void queueKeys(const std::string& keys) {
        // Through UBYTE first, so that a char above 127 is not sign-extended into a different
        // code.
        for (char c : keys) queue(IDCMP_VANILLAKEY, UWORD(UBYTE(c)));
    }

    // Runs the loop until it returns, then leaves the timer idle for the next run.
    std::vector<std::string> run() {
        markTrace("run");
        // An earlier run in the same test may have ended by a quit, which would still be set.
        sceneState.quitRequested = 0;
        runFrameLoop();
        markTrace("returned");
        // The loop returns with its next timer request still under way. It has to be collected
        // before another run sends the same request again; the mark above keeps this WaitIO out of
        // the returned trace.
        WaitIO(&frameTimer.timerRequest->tr_node);
        // A signal left pending would wake the next run at once, as a tick or a quit that its test
        // never raised.
        SetSignal(0, frameTimer.timerSignalMask | hostSignalMask | SIGBREAKF_CTRL_C);
        int replied = 0;
        while (GetMsg(replies)) ++replied;
        EXPECT_EQ(replied, queued) << "every message is replied";
        queued = 0;
        std::vector<std::string> all = traceLines();
        // The trace file grows over all runs, so the search goes backwards: the last "returned",
        // then the nearest "run" before it. With run, A, returned, run, B, returned, to is 5, from
        // is 3 and the result is just B.
        long from = -1, to = -1;
        for (long i = long(all.size()) - 1; i >= 0 && from < 0; --i) {
            if (all[i] == "== returned" && to < 0) to = i;
            if (all[i] == "== run" && to >= 0) from = i;
        }
        return std::vector<std::string>(all.begin() + from + 1, all.begin() + to);
    }

    static MsgPort* replies;
    // The port holds pointers to these messages until they are replied. A deque does not move its
    // elements when it grows at the end, as a vector would.
    std::deque<IntuiMessage> messages;
    int queued = 0;
};
MsgPort* FrameLoop::replies = nullptr;

// Adds in double and rounds to float after each step, so both the number and the order of the
// steps affect the last bits of the result.
float stepped(float value, double step, int times) {
    for (int i = 0; i < times; ++i) value = float(double(value) + step);
    return value;
}
// The same steps without the detour through double, used only to show that the two ways differ.
float steppedInFloat(float value, float step, int times) {
    for (int i = 0; i < times; ++i) value = value + step;
    return value;
}

TEST_F(FrameLoop, OnlyLowerCaseLettersActAndRawKeysWithTheUpBitDoNothing) {
    queueKeys("FDXZVCLRB");
    for (UWORD raw : {0x7A | 0x80, 0x7B | 0x80, 0x45 | 0x80}) queue(IDCMP_RAWKEY, raw);
    queue(IDCMP_MOUSEBUTTONS, SELECTDOWN | 0x80);  // not a code of the table
    queue(IDCMP_MOUSEMOVE, 0);                     // no button held
    queue(IDCMP_VANILLAKEY, escape);
    // An upper-case B taken for b would reopen the window. The pointer alone might not show it,
    // since a new window can get the old address, so the closings are counted too.
    const Window* before = window;
    const std::vector<std::string> trace = run();
    EXPECT_EQ(sceneState.zoom, 1.0f);
    EXPECT_EQ(sceneState.tiltX, 0.0f);
    EXPECT_EQ(sceneState.tiltZ, 0.0f);
    EXPECT_EQ(sceneState.showLogo, 1);
    EXPECT_EQ(sceneState.autoSpin, 1);
    EXPECT_EQ(sceneState.dragging, 0);
    EXPECT_EQ(sceneState.lastMouseX, 0);
    EXPECT_EQ(launchOptions.backdrop, 0);
    EXPECT_EQ(window, before);
    EXPECT_EQ(countLines(trace, "CloseWindow"), 0);
}

TEST_F(FrameLoop, ZoomAndTiltsStepInDoublePrecisionAndAreStoredAsFloat) {
    // Twenty steps down go just below zero, where float steps would land elsewhere.
    ASSERT_NE(stepped(1.0f, -0.05, 20), steppedInFloat(1.0f, -0.05f, 20));
    // Without these two differences the exact comparisons below could not tell double steps from
    // float steps.
    ASSERT_NE(stepped(0.0f, 0.01, 5), steppedInFloat(0.0f, 0.01f, 5));
    // In order: zoom down 20 times, tiltZ up 5, tiltX down 2 and up 7, tiltZ down 1, zoom up 1,
    // the logo off, and the spin off and on again.
    queueKeys(std::string(20, 'd') + "xxxxx" + "cc" + "vvvvvvv" + "zfl" + "rr");
    queue(IDCMP_RAWKEY, 0x7A);  // wheel up: zoom out
    queue(IDCMP_RAWKEY, 0x7B);  // wheel down: zoom in
    queue(IDCMP_RAWKEY, 0x7B);
    queue(IDCMP_RAWKEY, 0x45);  // the Escape key
    run();
    // Follows the messages in their order: about 0 after the d keys, 0.05 after f, 0 after the
    // wheel up and 0.1 after two wheel downs.
    float zoom = stepped(1.0f, -0.05, 20);
    zoom = stepped(stepped(stepped(zoom, 0.05, 1), -0.05, 1), 0.05, 2);
    EXPECT_EQ(sceneState.zoom, zoom);
    EXPECT_EQ(sceneState.tiltZ, stepped(stepped(0.0f, 0.01, 5), -0.01, 1));
    EXPECT_EQ(sceneState.tiltX, stepped(stepped(0.0f, -0.01, 2), 0.01, 7));
    EXPECT_EQ(sceneState.showLogo, 0);
    EXPECT_EQ(sceneState.autoSpin, 1);
    EXPECT_EQ(sceneState.quitRequested, 1);
}

TEST_F(FrameLoop, AQuitInTheSameWakeUpAsATickStillDrawsThatFrame) {
    for (const char* how : {"Escape", "Ctrl-C"}) {
        SCOPED_TRACE(how);
        if (std::string(how) == "Escape") queue(IDCMP_VANILLAKEY, escape);
        else Signal(FindTask(nullptr), SIGBREAKF_CTRL_C);
        // Raised by hand before the loop has sent its first request, so the wake-up comes at once
        // and the WaitIO then waits for the real tick. The request is sent again before the frame
        // is drawn.
        Signal(FindTask(nullptr), frameTimer.timerSignalMask);
        const std::vector<std::string> trace = run();
        EXPECT_EQ(trace, (std::vector<std::string>{"SendIO timer.device", "WaitIO", "SendIO timer.device",
                                                   "BltBitMapRastPort"}));
    }
}

TEST_F(FrameLoop, AWakeUpByTheHostAloneDrawsNothing) {
    // Taken on this thread, because FindTask(nullptr) inside the other one would not name the task
    // that runs the loop.
    Task* self = FindTask(nullptr);
    std::thread host([&] {
        for (int i = 0; i < 100; ++i) {
            Signal(self, hostSignalMask);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        Signal(self, SIGBREAKF_CTRL_C);
    });
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> trace = run();
    const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    host.join();
    // Every frame belongs to a collected tick, and ticks come at 25 Hz at most,
    // however often the host signalled.
    const long frames = countLines(trace, "BltBitMapRastPort");
    EXPECT_EQ(frames, countLines(trace, "WaitIO"));
    // A tick takes at least 40 ms, so a run of 210 ms may draw 210 / 40 + 1 = 6 frames. Drawing at
    // each host signal would give about 100.
    EXPECT_LE(frames, lasted.count() / 40 + 1);
    EXPECT_EQ(sceneState.zoom, 1.0f);
}

TEST_F(FrameLoop, MessagesAreHandledInArrivalOrderAndDragStepsMeasureFromTheLastStep) {
    // The position is set in the window, not in the messages, so all the moves of one run see the
    // same point.
    window->MouseX = 10;
    window->MouseY = 5;
    queue(IDCMP_MOUSEMOVE, 0);  // not dragging: nothing
    queue(IDCMP_MOUSEBUTTONS, SELECTDOWN);
    queue(IDCMP_MOUSEMOVE, 0);  // (0,0) -> (10,5)
    queue(IDCMP_MOUSEMOVE, 0);  // no travel since the last step
    queue(IDCMP_MOUSEBUTTONS, SELECTUP);
    queue(IDCMP_MOUSEMOVE, 0);  // released: nothing
    queue(IDCMP_VANILLAKEY, escape);
    Signal(FindTask(nullptr), frameTimer.timerSignalMask);
    std::vector<std::string> trace = run();
    EXPECT_EQ(sceneState.tiltZ, 10.0f);
    EXPECT_EQ(sceneState.tiltX, 5.0f);
    EXPECT_EQ(sceneState.lastMouseX, 10);
    EXPECT_EQ(sceneState.lastMouseY, 5);
    EXPECT_EQ(sceneState.dragging, 0);
    EXPECT_EQ(countLines(trace, "BltBitMapRastPort"), 1);

    // The pointer moved while the button was up; the next drag measures from (10,5).
    window->MouseX = 4;
    window->MouseY = 25;
    queue(IDCMP_MOUSEMOVE, 0);
    queue(IDCMP_MOUSEBUTTONS, SELECTDOWN);
    queue(IDCMP_MOUSEMOVE, 0);
    queue(IDCMP_VANILLAKEY, escape);
    run();
    // From (10,5) to (4,25) is -6 and +20, so tiltZ goes from 10 to 4 and tiltX from 5 to 25. Had
    // the move without a button, or the press, stored the position, the tilts would have stayed at
    // 10 and 5.
    EXPECT_EQ(sceneState.tiltZ, 4.0f);
    EXPECT_EQ(sceneState.tiltX, 25.0f);
    EXPECT_EQ(sceneState.dragging, 1);
}

// A reopen drops what was queued at the old window, so the quit that ends
// these runs is a break signal, raised together with the key.
void quitInTheSameWakeUp() { Signal(FindTask(nullptr), SIGBREAKF_CTRL_C); }

// A new GL context starts with other values for these, such as GL_NORMALIZE off and blending by
// GL_ONE and GL_ZERO, so they hold only if the reopen sets them again.
void expectRestoredGlState() {
    for (GLenum cap : {GL_NORMALIZE, GL_LIGHTING, GL_LIGHT0, GL_LIGHT1, GL_LIGHT2, GL_LIGHT3})
        EXPECT_TRUE(glIsEnabled(cap)) << std::hex << cap;
    GLint face = 0, parameter = 0, source = 0, destination = 0;
    glGetIntegerv(GL_COLOR_MATERIAL_FACE, &face);
    glGetIntegerv(GL_COLOR_MATERIAL_PARAMETER, &parameter);
    glGetIntegerv(GL_BLEND_SRC, &source);
    glGetIntegerv(GL_BLEND_DST, &destination);
    EXPECT_EQ(face, GL_FRONT);
    EXPECT_EQ(parameter, GL_DIFFUSE);
    EXPECT_EQ(source, GL_SRC_ALPHA);
    EXPECT_EQ(destination, GL_ONE_MINUS_SRC_ALPHA);
    // The new window's port may have another signal bit; with the old mask the loop would not wake
    // for its messages.
    EXPECT_EQ(windowSignalMask, 1u << window->UserPort->mp_SigBit);
}

TEST_F(FrameLoop, TabAndBSwitchModesReopeningEverythingAndKeepingTheScene) {
    // A window that stands at (70, 60), while the launch position says (0, 0).
    closeDisplay();
    launchOptions.windowLeft = 70;
    launchOptions.windowTop = 60;
    ASSERT_EQ(openDisplay(320, 200, 0), 0);
    // The window was opened directly here, so the mask the loop waits on is brought up to date by
    // hand.
    windowSignalMask = 1u << window->UserPort->mp_SigBit;
    // Back to zero, so that 70 and 60 can reappear only if the switch reads them from the window
    // itself.
    launchOptions.windowLeft = launchOptions.windowTop = 0;
    queueKeys("ff");
    queue(IDCMP_VANILLAKEY, tab);
    quitInTheSameWakeUp();
    testing::internal::CaptureStdout();
    std::vector<std::string> trace = run();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot open texture PROGDIR:PirlowData/ZERLA.png!\n");
    EXPECT_EQ(launchOptions.fullscreen, 1);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(launchOptions.windowLeft, 70);
    EXPECT_EQ(launchOptions.windowTop, 60);
    EXPECT_EQ(countLines(trace, "tglDestroyContext"), 1);
    EXPECT_EQ(countLines(trace, "OpenScreenTagList"), 1);
    expectRestoredGlState();
    // The two f keys came before Tab, and their zoom outlives the switch.
    EXPECT_EQ(sceneState.zoom, stepped(1.0f, 0.05, 2));

    queueKeys("b");
    // Escape can end this run because no reopen takes place to drop it.
    queue(IDCMP_VANILLAKEY, escape);
    trace = run();
    EXPECT_EQ(countLines(trace, "CloseWindow"), 0) << "b does nothing in full screen";
    EXPECT_EQ(launchOptions.backdrop, 0);

    queue(IDCMP_VANILLAKEY, tab);
    quitInTheSameWakeUp();
    testing::internal::CaptureStdout();
    trace = run();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot open texture PROGDIR:PirlowData/ZERLA.png!\n");
    EXPECT_EQ(launchOptions.fullscreen, 0);
    EXPECT_EQ(screen, nullptr);
    EXPECT_EQ(countLines(trace, "CloseScreen"), 1);
    // The place saved on the way into full screen is used again on the way out.
    EXPECT_EQ(window->LeftEdge, 70);
    EXPECT_EQ(window->TopEdge, 60);
    expectRestoredGlState();

    queueKeys("b");
    quitInTheSameWakeUp();
    testing::internal::CaptureStdout();
    trace = run();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot open texture PROGDIR:TumbraData/ZERLA.png!\n");
    EXPECT_EQ(launchOptions.backdrop, 1);
    EXPECT_EQ(countLines(trace, "CloseWindow"), 1);
    EXPECT_EQ(countLines(trace, "OpenWindowTagList"), 1);
    EXPECT_EQ(window->LeftEdge, 70);
    expectRestoredGlState();
}

// Each case runs in a process of its own, since the shutdown ends it. A number after @ picks the
// call that fails: start-up opens the first window and attaches the first bitmap, the key asks for
// the second. The last case fails later than the first, with the new screen already open.
TEST(FrameLoopReopen, AFailedReopenEndsTheProgramThroughTheShutdown) {
    struct Case {
        const char* key;
        const char* faults;
    };
    for (const Case& c :
         {Case{"tab", "OpenScreenTagList"}, Case{"b", "OpenWindowTagList@2"}, Case{"tab", "tglAttachBitMap@2"}}) {
        SCOPED_TRACE(c.faults);
        ProbeRun run = runProbe(FRAME_LOOP_PROBE, {c.key}, c.faults);
        // The probe returns 2, 3 or 4 when it ends by itself and its alarm kills it, so 0 can only
        // come from the shutdown.
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(countLines(run.trace, "BltBitMapRastPort"), 0) << "no frame after the failed reopen";
        // The shutdown released what the failed opening left and closed the timer after the display.
        const long lastDestroy = long(run.trace.rend() -
                                      std::find(run.trace.rbegin(), run.trace.rend(), "tglDestroyContext")) -
                                 1;
        const long deviceClosed = indexOf(run.trace, "CloseDevice timer.device");
        EXPECT_EQ(countLines(run.trace, "tglCreateContext"), countLines(run.trace, "tglDestroyContext"));
        // The last destroy is the one that counts, as the reopen already destroyed the first
        // context. Its index comes from a reverse search: in ten lines with the last match at 7,
        // the distance to rend is 8, less 1.
        EXPECT_GT(deviceClosed, lastDestroy);
        EXPECT_EQ(countLines(run.trace, "OpenWindowTagList"), countLines(run.trace, "CloseWindow"));
        EXPECT_EQ(countLines(run.trace, "OpenScreenTagList"), countLines(run.trace, "CloseScreen"));
        // Closing this library is the last step of the shutdown, so nothing may be traced after
        // it.
        EXPECT_EQ(run.trace.back(), "CloseLibrary icon.library");
    }
}

}  // namespace
