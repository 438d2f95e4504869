// EasyRequestArgs: an SDL message box with the requester's title, text and
// buttons ("Ok|Cancel" gives two; the result is 1, 2, ... from the left and
// 0 for the rightmost button, as on the original platform).
//
// The text is shown as given: format directives are not expanded, so a text
// that contains '%' cannot read arguments that were never passed. Where no
// message box can be shown (SDL's offscreen or dummy driver, no X11 or
// Wayland display, or the box fails to open) the title, text and buttons go
// to stderr and the call returns at once with the rightmost button's 0.
//
// A stop request (SIGBREAKF_CTRL_C: Ctrl-C, SIGTERM, SIGHUP) must not wait for
// someone to press the button: the box runs on a thread of its own while the
// calling task waits for it or for the break. On a break the box is taken
// down (SDL shows it from a child process on X11), the call gives 0 and the
// break stays pending for the next wait.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/intuition/intuition_private.h"
#include "platform/intuition/x11_backdrop.h"

static bool messageBoxPossible() {
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : getenv("SDL_VIDEODRIVER");
    if (driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0 || strcmp(driver, "evdev") == 0))
        return false;
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

namespace {

// What the box's thread needs; shared, since a break returns without it.
struct BoxCall {
    std::string title, text;
    std::vector<std::string> labels;
    std::vector<SDL_MessageBoxButtonData> buttons;
    SDL_MessageBoxData box{};
    int pressed = 0;
    int result = -1;
    std::string error;   // SDL's error, which is kept per thread
};

// The processes this one has started: on X11 SDL's box is one of them.
void endChildProcesses() {
    const pid_t self = getpid();
    DIR* proc = opendir("/proc");
    if (!proc) return;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::string statPath = std::string("/proc/") + entry->d_name + "/stat";
        FILE* stat = std::fopen(statPath.c_str(), "r");
        if (!stat) continue;
        char line[512];
        bool ours = false;
        if (std::fgets(line, sizeof line, stat)) {
            // "pid (name) state ppid ...": the name may hold spaces and ')'.
            const char* close = std::strrchr(line, ')');
            char state;
            long parent;
            ours = close && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2 && parent == self;
        }
        std::fclose(stat);
        // SIGKILL: the child inherited our handlers, which only pass the
        // stop on and would keep it alive.
        if (ours) kill(pid_t(pid), SIGKILL);
    }
    closedir(proc);
}

// Shows the box and gives SDL_ShowMessageBox's result, or -2 after a break.
int showUnlessBroken(const std::shared_ptr<BoxCall>& call) {
    Task* self = FindTask(nullptr);
    const BYTE doneSignal = AllocSignal(-1);
    if (doneSignal < 0) {
        call->result = SDL_ShowMessageBox(&call->box, &call->pressed);
        if (call->result != 0) call->error = SDL_GetError();
        return call->result;
    }
    const ULONG doneMask = 1u << doneSignal;
    std::thread([call, self, doneMask] {
        call->result = SDL_ShowMessageBox(&call->box, &call->pressed);
        if (call->result != 0) call->error = SDL_GetError();
        Signal(self, doneMask);
    }).detach();
    const ULONG got = Wait(doneMask | SIGBREAKF_CTRL_C);
    if (got & doneMask) {
        if (got & SIGBREAKF_CTRL_C) SetSignal(SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);
        FreeSignal(doneSignal);
        return call->result;
    }
    endChildProcesses();
    SetSignal(SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);
    // The signal stays allocated: the box's thread may still raise it.
    return -2;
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

    if (messageBoxPossible()) {
        auto call = std::make_shared<BoxCall>();
        call->title = title;
        call->text = text;
        call->labels = labels;
        call->buttons.resize(labels.size());
        for (int i = 0; i < count; ++i) {
            call->buttons[i].buttonid = (i == count - 1) ? 0 : i + 1;
            call->buttons[i].text = call->labels[i].c_str();
            call->buttons[i].flags = 0;
        }
        call->buttons[0].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        call->buttons[count - 1].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        SDL_MessageBoxData& box = call->box;
        box.flags = SDL_MESSAGEBOX_INFORMATION | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
        box.window = window ? static_cast<WindowPrivate*>(window->wd_Private)->sdlWindow : nullptr;
        box.title = call->title.c_str();
        box.message = call->text.c_str();
        box.numbuttons = count;
        box.buttons = call->buttons.data();
        int result = showUnlessBroken(call);
        if (result == -2) return 0;
        if (result == 0) return call->pressed < 0 ? 0 : call->pressed;
        // SDL tries zenity before its own X11 box and keeps the first
        // error, so the X server's own reason goes first.
        std::string reason = x11WhyNoMessageBox();
        if (reason.empty()) reason = call->error;
        if (reason.empty()) reason = "SDL's message box failed and gave no reason";
        fprintf(stderr, "tumbra: no message box (%s); the requester follows as text\n", reason.c_str());
    }
    std::string line = std::string(title) + ": " + text + " [";
    for (int i = 0; i < count; ++i) line += (i ? "|" : "") + labels[i];
    line += "]\n";
    fputs(line.c_str(), stderr);
    fflush(stderr);
    return 0;
}
