// EasyRequestArgs: the window system's message box with the requester's
// title, text and buttons ("Ok|Cancel" gives two; the result is 1, 2, ...
// from the left and 0 for the rightmost button, as on the original platform).
//
// The text is shown as given: format directives are not expanded, so a text
// that contains '%' cannot read arguments that were never passed. Where no
// message box can be shown (a stand-in display, no X11 or Wayland display,
// or the box fails to open) the title, text and buttons go to stderr, after
// a line that says why, and the call returns at once with the rightmost
// button's 0.
//
// A stop request (SIGBREAKF_CTRL_C: Ctrl-C, SIGTERM, SIGHUP) must not wait for
// someone to press the button: the box runs on a thread of its own while the
// calling task waits for it or for the break. On a break the box is taken
// down (windowSystemEndMessageBoxes), the call gives 0 and the break stays
// pending for the next wait.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/intuition/intuition_private.h"
#include "text/shown_text.h"

namespace {

// What the box's thread needs; shared, since a break returns without it.
struct BoxCall {
    std::string title, text;
    std::vector<std::string> labels;
    MessageBoxRequest box;
    int pressed = -1;
    bool shown = false;
    std::string error;  // the window system's error, which may be kept per thread
};

enum class BoxOutcome { Pressed, Failed, Broken };

BoxOutcome outcomeOf(const BoxCall& call) { return call.shown ? BoxOutcome::Pressed : BoxOutcome::Failed; }

// Shows the box until a button is pressed, it fails, or a break comes.
BoxOutcome showUnlessBroken(const std::shared_ptr<BoxCall>& call) {
    Task* self = FindTask(nullptr);
    const BYTE doneSignal = AllocSignal(-1);
    if (doneSignal < 0) {
        call->shown = windowSystemShowMessageBox(call->box, &call->pressed, &call->error);
        return outcomeOf(*call);
    }
    const ULONG doneMask = 1u << doneSignal;
    std::thread([call, self, doneMask] {
        call->shown = windowSystemShowMessageBox(call->box, &call->pressed, &call->error);
        Signal(self, doneMask);
    }).detach();
    const ULONG got = Wait(doneMask | SIGBREAKF_CTRL_C);
    if (got & doneMask) {
        if (got & SIGBREAKF_CTRL_C) SetSignal(SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);
        FreeSignal(doneSignal);
        return outcomeOf(*call);
    }
    windowSystemEndMessageBoxes();
    SetSignal(SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);
    // The signal stays allocated: the box's thread may still raise it.
    return BoxOutcome::Broken;
}

}  // namespace

LONG EasyRequestArgs(Window* window, const EasyStruct* easyStruct, ULONG* idcmpPtr, APTR args) {
    if (!easyStruct) return 0;
    const char* title = easyStruct->es_Title ? easyStruct->es_Title : "Request";
    const char* text = easyStruct->es_TextFormat ? easyStruct->es_TextFormat : "";
    std::vector<std::string> labels;
    {
        std::string gadgets = easyStruct->es_GadgetFormat ? easyStruct->es_GadgetFormat : "Ok";
        size_t start = 0;
        for (size_t bar; (bar = gadgets.find('|', start)) != std::string::npos; start = bar + 1)
            labels.push_back(gadgets.substr(start, bar - start));
        labels.push_back(gadgets.substr(start));
    }
    const int count = int(labels.size());

    if (windowSystemCanShowMessageBox()) {
        auto call = std::make_shared<BoxCall>();
        call->title = title;
        call->text = text;
        call->labels = labels;
        call->box.title = call->title.c_str();
        call->box.text = call->text.c_str();
        call->box.buttons = call->labels;
        call->box.parent = window ? &static_cast<WindowPrivate*>(window->wd_Private)->system : nullptr;
        switch (showUnlessBroken(call)) {
        case BoxOutcome::Broken: return 0;
        // Buttons count 1, 2, ... from the left; the rightmost, and closing
        // the box without a button, give 0.
        case BoxOutcome::Pressed: return call->pressed < 0 || call->pressed >= count - 1 ? 0 : call->pressed + 1;
        case BoxOutcome::Failed: break;
        }
        fprintf(stderr, "tumbra: no message box (%s); the requester follows as text\n",
                text::terminalText(windowSystemWhyNoMessageBox(call->error)).c_str());
    }
    std::string line = std::string(title) + ": " + text + " [";
    for (int i = 0; i < count; ++i) line += (i ? "|" : "") + labels[i];
    line += "]\n";
    fputs(line.c_str(), stderr);
    fflush(stderr);
    return 0;
}
