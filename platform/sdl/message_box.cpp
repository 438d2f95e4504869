// SDL's message box, and taking it down: the box of a Wayland session with
// no X display (on X the box is our own, platform/x11/message_box.cpp).
//
// No box can be shown on SDL's offscreen, dummy or evdev drivers, nor
// without an X11 or Wayland display. SDL shows it through zenity, a child
// process: a box is taken down by ending this process's children, which a
// SIGKILL of the program cannot do. SDL keeps the first error of its
// tries, so the X server's own reason for a failed box goes first.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sdl/sdl_window_system.h"
#include "platform/window_system_backends.h"

namespace sdl_backend {

bool windowSystemCanShowMessageBox() {
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : getenv("SDL_VIDEODRIVER");
    if (driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0 || strcmp(driver, "evdev") == 0))
        return false;
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

bool windowSystemShowMessageBox(const MessageBoxRequest& request, int* pressed, std::string* error) {
    const int count = int(request.buttons.size());
    std::vector<SDL_MessageBoxButtonData> buttons(request.buttons.size());
    for (int i = 0; i < count; ++i) {
        buttons[i].buttonid = i;
        buttons[i].text = request.buttons[i].c_str();
        buttons[i].flags = 0;
    }
    if (count > 0) {
        buttons[0].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        buttons[count - 1].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    }
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_INFORMATION | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    box.window = request.parent ? sdlOf(request.parent) : nullptr;
    box.title = request.title;
    box.message = request.text;
    box.numbuttons = count;
    box.buttons = buttons.data();
    *pressed = -1;
    if (SDL_ShowMessageBox(&box, pressed) != 0) {
        // SDL's error is kept per thread.
        *error = SDL_GetError();
        return false;
    }
    return true;
}

void windowSystemEndMessageBoxes() {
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

std::string windowSystemWhyNoMessageBox(const std::string& error) {
    return error.empty() ? "SDL's message box failed and gave no reason" : error;
}
}  // namespace sdl_backend
