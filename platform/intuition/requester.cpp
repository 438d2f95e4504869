// EasyRequestArgs: an SDL message box with the requester's title, text and
// buttons ("Ok|Cancel" gives two; the result is 1, 2, ... from the left and
// 0 for the rightmost button, as on the original platform).
//
// The text is shown as given: format directives are not expanded, so a text
// that contains '%' cannot read arguments that were never passed. Where no
// message box can be shown (SDL's offscreen or dummy driver, no X11 or
// Wayland display, or the box fails to open) the title, text and buttons go
// to stderr and the call returns at once with the rightmost button's 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/intuition/intuition_private.h"

static bool messageBoxPossible() {
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : getenv("SDL_VIDEODRIVER");
    if (driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0 || strcmp(driver, "evdev") == 0))
        return false;
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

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
        std::vector<SDL_MessageBoxButtonData> buttons(labels.size());
        for (int i = 0; i < count; ++i) {
            buttons[i].buttonid = (i == count - 1) ? 0 : i + 1;
            buttons[i].text = labels[i].c_str();
            buttons[i].flags = 0;
        }
        buttons[0].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        buttons[count - 1].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        SDL_MessageBoxData box{};
        box.flags = SDL_MESSAGEBOX_INFORMATION | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
        box.window = window ? static_cast<WindowPrivate*>(window->wd_Private)->sdlWindow : nullptr;
        box.title = title;
        box.message = text;
        box.numbuttons = count;
        box.buttons = buttons.data();
        int pressed = 0;
        if (SDL_ShowMessageBox(&box, &pressed) == 0) return pressed < 0 ? 0 : pressed;
    }
    std::string line = std::string(title) + ": " + text + " [";
    for (int i = 0; i < count; ++i) line += (i ? "|" : "") + labels[i];
    line += "]\n";
    fputs(line.c_str(), stderr);
    fflush(stderr);
    return 0;
}
