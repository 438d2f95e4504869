// intuition's window input: SDL events in, IntuiMessages out, with the
// original platform's classes and codes; and the requester without a
// message box.
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/intuition/intuition_private.h"
#include "platform/intuition/tag_list.h"
#include "platform/libraries/standins.h"
#include "platform/sdl/sdl_window_system.h"
#include "platform/window_system_backends.h"
#include "test_support.h"

namespace {

// Fixture that feeds made-up SDL events to a real window and reads back the messages on its
// UserPort. A test calls open() first, because the push helpers address their events through w,
// then pushes, then collects. The window system is started once for the whole suite, while each
// test has its own window.
class WindowInput : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(intuitionStart()); }
    static void TearDownTestSuite() { intuitionStop(); }

    // Opens a 200 x 100 window reporting the given classes and keeps it in w for the helpers and
    // for TearDown. The caller's extra tags are chained on with TAG_MORE; without any, the last
    // entry becomes TAG_DONE.
    Window* open(ULONG idcmp, const TagItem* more = nullptr) {
        const TagItem tags[] = {{WA_Width, 200},
                                {WA_Height, 100},
                                {WA_IDCMP, idcmp},
                                {WA_ReportMouse, TRUE},
                                {WA_RMBTrap, TRUE},
                                {WA_Borderless, TRUE},
                                {more ? TAG_MORE : TAG_DONE, reinterpret_cast<IPTR>(more)}};
        w = OpenWindowTagList(nullptr, tags);
        return w;
    }
    void TearDown() override { CloseWindow(w); }

    Uint32 sdlId() const { return Uint32(static_cast<WindowPrivate*>(w->wd_Private)->system.nativeId); }

    // SDL_PushEvent returns 1 only when the event was queued; 0 means filtered out and a negative
    // value means an error.
    void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); }
    void pushKey(Uint32 type, SDL_Scancode scancode) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = sdlId();
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = scancode;
        e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
        push(e);
    }
    void pushText(const char* text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = sdlId();
        // The event is zeroed and the copy stops one byte short of the array, so the text stays
        // terminated; longer text is cut off.
        strncpy(e.text.text, text, sizeof e.text.text - 1);
        push(e);
    }
    void pushWheel(Sint32 y) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = sdlId();
        e.wheel.y = y;
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        push(e);
    }
    void pushButton(Uint32 type, Uint8 button, Sint32 x, Sint32 y) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = sdlId();
        e.button.button = button;
        e.button.x = x;
        e.button.y = y;
        push(e);
    }
    // The button state stays 0 here, so this is motion with no button held; a drag needs an event
    // of its own.
    void pushMotion(Sint32 x, Sint32 y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = sdlId();
        e.motion.x = x;
        e.motion.y = y;
        push(e);
    }

    // Waits as the frame loop does, then takes every queued message.
    std::vector<std::pair<ULONG, UWORD>> collect() {
        // One signal can stand for several messages, so the port is emptied after each wait. The
        // batch may still hold only part of what was pushed, which is why callers that expect more
        // loop. With no message coming, Wait blocks.
        const ULONG mask = 1u << w->UserPort->mp_SigBit;
        EXPECT_EQ(Wait(mask), mask);
        std::vector<std::pair<ULONG, UWORD>> got;
        while (auto* m = reinterpret_cast<IntuiMessage*>(GetMsg(w->UserPort))) {
            // Class and Code are copied before ReplyMsg, which hands the message back to its
            // sender.
            got.emplace_back(m->Class, m->Code);
            ReplyMsg(&m->ExecMessage);
        }
        return got;
    }

    Window* w = nullptr;
};

using Messages = std::vector<std::pair<ULONG, UWORD>>;

TEST_F(WindowInput, KeysTextWheelAndButtonsArriveAsThePlatformsClassesAndCodes) {
    ASSERT_NE(open(IDCMP_VANILLAKEY | IDCMP_RAWKEY | IDCMP_MOUSEMOVE | IDCMP_MOUSEBUTTONS), nullptr);
    // One text event yields a message per character, not per byte: C3 A9 is UTF-8 for (0x03 << 6)
    // | 0x29 = 0xE9.
    pushText("fF\xC3\xA9");  // f, F, e-acute (Latin-1 0xE9)
    // Tab and Escape have no text event, so their key-down gives both a RAWKEY and a VANILLAKEY (9
    // and 27).
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_TAB);
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    // A release is the raw code with bit 7 set, 0x45 | 0x80 = 0xC5, and has no VANILLAKEY.
    pushKey(SDL_KEYUP, SDL_SCANCODE_ESCAPE);
    // A printable key gives only its raw code, as its character comes with a text event; reporting
    // it here too would double every letter.
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_B);
    pushWheel(1);
    // Each wheel step is a message of its own, so -2 must arrive as two 0x7B codes.
    pushWheel(-2);
    pushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 20);
    pushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 11, 21);
    // Arrives as MENUDOWN among the mouse buttons because open() sets WA_RMBTrap, which keeps the
    // right button from working the menus.
    pushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 11, 21);
    pushMotion(30, 40);
    // clang-format off
    const Messages expected = {
        {IDCMP_VANILLAKEY, 'f'}, {IDCMP_VANILLAKEY, 'F'}, {IDCMP_VANILLAKEY, 0xE9},
        {IDCMP_RAWKEY, 0x42},    {IDCMP_VANILLAKEY, 9},   {IDCMP_RAWKEY, 0x45},
        {IDCMP_VANILLAKEY, 27},  {IDCMP_RAWKEY, 0xC5},    {IDCMP_RAWKEY, 0x35},
        {IDCMP_RAWKEY, 0x7A},    {IDCMP_RAWKEY, 0x7B},    {IDCMP_RAWKEY, 0x7B},
        {IDCMP_MOUSEBUTTONS, SELECTDOWN}, {IDCMP_MOUSEBUTTONS, SELECTUP}, {IDCMP_MOUSEBUTTONS, MENUDOWN},
        {IDCMP_MOUSEMOVE, 0},
    };
    // clang-format on
    Messages got;
    // Gathers batches until as many messages have come as are expected. A lost message therefore
    // shows as a wait that does not end, a wrong or surplus one in this last batch as a failed
    // comparison.
    while (got.size() < expected.size()) {
        Messages more = collect();
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(w->MouseX, 30);
    EXPECT_EQ(w->MouseY, 40);
}

// The window mode's gadgets: a strip of gadgetStripHeight rows across the
// top of the 200-wide window, the depth gadget in its right-hand
// depthGadgetWidth columns. A left-button press there is the gadget's, with
// its release and the motion between; a backdrop has no gadgets.
TEST_F(WindowInput, APressOnTheDragBarOrTheDepthGadgetNeverReachesTheProgram) {
    struct Case {
        const char* what;
        bool backdrop;
        int x, y;  // the press, then a drag of 20 pixels to the right and the release
        // Whether press, motion and release all reach the program; otherwise none of the three
        // may.
        bool reported;
    };
    // First column of the depth gadget: the drag bar covers columns 0 to depth - 1, the gadget
    // depth to 199.
    const int depth = 200 - depthGadgetWidth;
    const Case cases[] = {
        {"the drag bar's top-left corner", false, 0, 0, false},
        {"the drag bar's last row and column", false, depth - 1, gadgetStripHeight - 1, false},
        {"the depth gadget", false, depth, 0, false},
        {"the depth gadget's far corner", false, 199, gadgetStripHeight - 1, false},
        {"the first row under the strip", false, 10, gadgetStripHeight, true},
        {"a backdrop's top row", true, 10, 0, true},
        {"a backdrop's top-right corner", true, 199, 0, true},
    };
    const ULONG idcmp = IDCMP_VANILLAKEY | IDCMP_MOUSEMOVE | IDCMP_MOUSEBUTTONS;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TagItem gadgets[] = {
            {WA_DragBar, TRUE}, {WA_DepthGadget, TRUE}, {WA_Backdrop, IPTR(c.backdrop)}, {TAG_DONE, 0}};
        ASSERT_NE(open(idcmp, gadgets), nullptr);
        pushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, c.x, c.y);
        // Built by hand because the held left button must be in the motion's state. From x = 199
        // the drag ends at 219, outside the window, and still belongs to whoever got the press.
        SDL_Event drag{};
        drag.type = SDL_MOUSEMOTION;
        drag.motion.windowID = sdlId();
        drag.motion.state = SDL_BUTTON_LMASK;
        drag.motion.x = c.x + 20;
        drag.motion.y = c.y;
        push(drag);
        pushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, c.x + 20, c.y);
        pushText("x");  // the end of what the press gave
        Messages got;
        // Swallowed events leave nothing to count, so the loop runs until the 'x' pushed last
        // comes out; by then everything before it has been handled.
        while (got.empty() || got.back() != Messages::value_type{IDCMP_VANILLAKEY, 'x'}) {
            Messages more = collect();
            got.insert(got.end(), more.begin(), more.end());
        }
        const Messages reported = {{IDCMP_MOUSEBUTTONS, SELECTDOWN},
                                   {IDCMP_MOUSEMOVE, 0},
                                   {IDCMP_MOUSEBUTTONS, SELECTUP},
                                   {IDCMP_VANILLAKEY, 'x'}};
        const Messages taken = {{IDCMP_VANILLAKEY, 'x'}};
        EXPECT_EQ(got, c.reported ? reported : taken);
        CloseWindow(w);
        // TearDown closes whatever w holds, so it must not keep pointing to a window closed here.
        w = nullptr;
    }
}

TEST_F(WindowInput, OnlyTheClassesOfTheWindowsIdcmpAreReported) {
    ASSERT_NE(open(IDCMP_VANILLAKEY), nullptr);
    pushMotion(5, 6);
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_F);
    pushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 5, 6);
    pushText("x");
    // One collect() is enough, since the text is the only event pushed that this window reports.
    // The F key gives nothing: its RAWKEY is not asked for, and a printable key makes no
    // VANILLAKEY by itself.
    EXPECT_EQ(collect(), (Messages{{IDCMP_VANILLAKEY, 'x'}}));
    // Unreported motion still keeps the pointer position current.
    EXPECT_EQ(w->MouseX, 5);
    EXPECT_EQ(w->MouseY, 6);
}

TEST_F(WindowInput, ASignalFromAnotherThreadEndsTheWaitInTheWindowSystem) {
    ASSERT_NE(open(IDCMP_VANILLAKEY), nullptr);
    const BYTE bit = AllocSignal(-1);
    ASSERT_GE(bit, 0);
    // Taken on this thread, as FindTask(nullptr) in the other one would not name the task that
    // waits.
    Task* self = FindTask(nullptr);
    std::thread other([self, bit] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Signal(self, 1u << bit);
    });
    // Wait returns just the bits that arrived, so the window port's bit must be absent. A signal
    // sent before the wait begins stays pending and still ends it.
    EXPECT_EQ(Wait((1u << bit) | (1u << w->UserPort->mp_SigBit)), 1u << bit);
    // Joined before the bit is freed, so that the thread cannot signal a bit already given back.
    other.join();
    FreeSignal(bit);
}

// The text holds "% o", which printf would take for a conversion; it must come out unchanged. The
// result 0 is what the rightmost, here the only, button stands for.
TEST(Requester, WithoutAMessageBoxItPrintsTitleTextAndButtonAndReturns) {
    const EasyStruct es = {sizeof(EasyStruct), 0, "AmigaAMP Plugin", "Cannot find 100% of it", "Ok"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(EasyRequestArgs(nullptr, &es, nullptr, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "AmigaAMP Plugin: Cannot find 100% of it [Ok]\n");
}

// TAG_SKIP with 1 passes over the entry after it, so the height 99 is not seen; TAG_MORE then goes
// on to tail, where the height is 7. A tag found in neither list gives the caller's default, 42.
TEST(TagLists, MoreIgnoreAndSkipAreFollowed) {
    const TagItem tail[] = {{WA_Height, 7}, {TAG_DONE, 0}};
    const TagItem head[] = {
        {TAG_IGNORE, 0}, {TAG_SKIP, 1}, {WA_Height, 99}, {WA_Width, 5}, {TAG_MORE, reinterpret_cast<IPTR>(tail)}};
    EXPECT_EQ(getTagData(WA_Width, 0, head), 5u);
    EXPECT_EQ(getTagData(WA_Height, 0, head), 7u);
    EXPECT_EQ(getTagData(WA_Left, 42, head), 42u);
}

}  // namespace
