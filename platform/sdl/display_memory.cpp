// Display memory on X11: a 32-bit bitmap's pixels in a MIT-SHM segment that
// the X server has attached, so that presenting it is one XShmPutImage from
// the bitmap itself, with no copy into SDL's window surface (which is then
// never made). The system holds one frame buffer fewer and the present
// copies nothing in this process.
//
// Offered only where it shows the same pixels as the surface path would: on
// SDL's X11 connection (learnt from an open window), with MIT-SHM, and for
// windows whose visual is 0xRRGGBB in 32-bit pixels of the machine's byte
// order. Elsewhere (Wayland, the offscreen driver, a remote server, no open
// window) the allocation gives null and the bitmap is plain memory.
//
// The segment is removed (IPC_RMID) as soon as the server has attached it,
// so nothing outlives the process. Its pages are created zero. Before SDL
// closes its connection the server detaches every segment still held; the
// bitmap's pixels stay valid until the bitmap is freed and are presented the
// plain way from then on. After a lost connection nothing is asked of the
// server.
//
// Each present waits until the server has read the pixels, a wait that a
// stop ends when the server does not answer (x11.cpp).
//
// Xext is reached through the library SDL has loaded, Xlib through x11.cpp's
// calls (x11_calls.h).
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstddef>

#include <SDL_syswm.h>

#include "platform/record_list.h"
#include "platform/sdl/sdl_window_system.h"

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "platform/sdl/x11_calls.h"
#endif

namespace sdl_backend {

// Of platform/window_system.h, which this file cannot include beside Xlib
// (intuition's Window is not Xlib's); the definitions below are its
// declarations' (UBYTE is unsigned char).
bool windowSystemLost();
unsigned char* windowSystemAllocDisplayMemory(size_t stride, size_t rows, WindowSystemMemory** memory);
void windowSystemFreeDisplayMemory(WindowSystemMemory* memory);

#if defined(SDL_VIDEO_DRIVER_X11)
struct WindowSystemMemory {
    Display* display = nullptr;  // null once detached from the server
    XShmSegmentInfo segment{};
    XImage* image = nullptr;
    GC gc = nullptr;
    WindowSystemMemory* next = nullptr;  // the memories held, newest first
};

namespace {
struct XShmCalls {
    bool loaded = false;
    Bool (*queryExtension)(Display*) = nullptr;
    XImage* (*createImage)(Display*, Visual*, unsigned, int, char*, XShmSegmentInfo*, unsigned, unsigned) = nullptr;
    Bool (*attach)(Display*, XShmSegmentInfo*) = nullptr;
    Bool (*detach)(Display*, XShmSegmentInfo*) = nullptr;
    Bool (*putImage)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned, Bool) = nullptr;
};

template <typename F>
void find(void* library, const char* name, F* function) {
    *function = library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

const XShmCalls& xshm() {
    static XShmCalls x = [] {
        XShmCalls c;
        void* xext = dlopen("libXext.so.6", RTLD_LAZY | RTLD_NOLOAD);
        find(xext, "XShmQueryExtension", &c.queryExtension);
        find(xext, "XShmCreateImage", &c.createImage);
        find(xext, "XShmAttach", &c.attach);
        find(xext, "XShmDetach", &c.detach);
        find(xext, "XShmPutImage", &c.putImage);
        const Xlib& l = xlib();
        c.loaded = c.queryExtension && c.createImage && c.attach && c.detach && c.putImage && l.sync &&
                   l.getWindowAttributes && l.createGC && l.freeGC && l.setErrorHandler;
        return c;
    }();
    return x;
}

WindowSystemMemory* heldMemories = nullptr;

bool attachFailed = false;
int noteAttachFailure(Display*, XErrorEvent*) {
    attachFailed = true;
    return 0;
}

// The image's pixels are the bitmap's 0xAARRGGBB words exactly.
bool sameLayout(const XWindowAttributes& attributes, const XImage* image, size_t stride) {
    const Visual* visual = attributes.visual;
    const int order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    return visual && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff &&
           (attributes.depth == 24 || attributes.depth == 32) && image->bits_per_pixel == 32 &&
           image->byte_order == order && size_t(image->bytes_per_line) == stride;
}

void destroyImage(WindowSystemMemory* memory) {
    if (!memory->image) return;
    memory->image->data = nullptr;  // the segment is not Xlib's to free
    XDestroyImage(memory->image);
    memory->image = nullptr;
}

void detach(WindowSystemMemory* memory) {
    if (!memory->display) return;
    if (!windowSystemLost()) {
        xshm().detach(memory->display, &memory->segment);
        xlib().freeGC(memory->display, memory->gc);
        x11AwaitServer(memory->display);
    }
    memory->display = nullptr;
    memory->gc = nullptr;
}
}  // namespace

unsigned char* windowSystemAllocDisplayMemory(size_t stride, size_t rows, WindowSystemMemory** memory) {
    *memory = nullptr;
    if (windowSystemLost() || !sdlOpenWindows || stride == 0 || rows == 0 || stride % 4 != 0) return nullptr;
    if (rows > 0x7fff || stride / 4 > 0x7fff || !xshm().loaded) return nullptr;
    Display* display;
    Window window;
    if (!x11WindowOf(sdlOpenWindows->sdlWindow, &display, &window) || !xshm().queryExtension(display)) return nullptr;
    XWindowAttributes attributes;
    if (!xlib().getWindowAttributes(display, window, &attributes)) return nullptr;

    auto* held = new WindowSystemMemory;
    held->image = xshm().createImage(display, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr,
                                     &held->segment, unsigned(stride / 4), unsigned(rows));
    if (!held->image || !sameLayout(attributes, held->image, stride)) {
        destroyImage(held);
        delete held;
        return nullptr;
    }
    held->segment.shmid = shmget(IPC_PRIVATE, stride * rows, IPC_CREAT | 0600);
    void* pixels = held->segment.shmid >= 0 ? shmat(held->segment.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (pixels == reinterpret_cast<void*>(-1)) {
        if (held->segment.shmid >= 0) shmctl(held->segment.shmid, IPC_RMID, nullptr);
        destroyImage(held);
        delete held;
        return nullptr;
    }
    held->segment.shmaddr = held->image->data = static_cast<char*>(pixels);
    held->segment.readOnly = True;

    // A server that cannot reach the segment (another machine's) refuses
    // the attach with an error, which is asked for here and not reported.
    attachFailed = false;
    auto previous = xlib().setErrorHandler(noteAttachFailure);
    const bool attached = xshm().attach(display, &held->segment) && xlib().sync(display, False) >= 0 && !attachFailed;
    xlib().setErrorHandler(previous);
    shmctl(held->segment.shmid, IPC_RMID, nullptr);
    if (attached) held->gc = xlib().createGC(display, window, 0, nullptr);
    if (!attached || !held->gc) {
        if (attached) {
            xshm().detach(display, &held->segment);
            xlib().sync(display, False);
        }
        shmdt(pixels);
        destroyImage(held);
        delete held;
        return nullptr;
    }
    held->display = display;
    held->next = heldMemories;
    heldMemories = held;
    *memory = held;
    return static_cast<unsigned char*>(pixels);
}

void windowSystemFreeDisplayMemory(WindowSystemMemory* memory) {
    if (!memory) return;
    unlinkRecord(&heldMemories, memory);
    detach(memory);
    shmdt(memory->segment.shmaddr);
    destroyImage(memory);
    delete memory;
}

void sdlDetachDisplayMemory() {
    for (WindowSystemMemory* memory = heldMemories; memory; memory = memory->next) detach(memory);
}

bool sdlPresentDisplayMemory(WindowSystemWindow* window, WindowSystemMemory* memory, int srcX, int srcY, int dstX,
                             int dstY, int width, int height) {
    Display* display;
    Window target;
    if (!memory || !memory->display || !x11WindowOf(window->sdlWindow, &display, &target)) return false;
    if (display != memory->display) return false;
    xshm().putImage(display, target, memory->gc, memory->image, srcX, srcY, dstX, dstY, unsigned(width),
                    unsigned(height), False);
    // As SDL does after its own put: the server has read the pixels when
    // this returns, so the next frame may be drawn over them; or a stop
    // gave up a server that did not answer.
    x11AwaitServer(display);
    return true;
}
#else
struct WindowSystemMemory {};
unsigned char* windowSystemAllocDisplayMemory(size_t, size_t, WindowSystemMemory** memory) {
    *memory = nullptr;
    return nullptr;
}
void windowSystemFreeDisplayMemory(WindowSystemMemory*) {}
void sdlDetachDisplayMemory() {}
bool sdlPresentDisplayMemory(WindowSystemWindow*, WindowSystemMemory*, int, int, int, int, int, int) { return false; }
#endif
}  // namespace sdl_backend
