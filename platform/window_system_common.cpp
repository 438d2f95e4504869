// The parts every window-system backend shares (window_system_common.h
// says what and why): the lists, the position clamp and the wake.
//
// The test build can slow windowWakeClear between taking the flag back and
// reading the eventfd (delay point "windowWakeClear"), so that a test gives
// a wake exactly there.
#include "platform/window_system_common.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/fault/fault.h"
#include "platform/record_list.h"

WindowSystemWindow* systemWindows = nullptr;
WindowSystemMemory* heldDisplayMemory = nullptr;

const char* windowSystemNamed() {
    const char* name = std::getenv("TUMBRA_WINDOW_SYSTEM");
    return name && *name ? name : nullptr;
}

bool windowSystemWantedAs(const char* name, bool otherwise) {
    const char* named = windowSystemNamed();
    return named ? std::strcmp(named, name) == 0 : otherwise;
}

void addSystemWindow(WindowSystemWindow* window) {
    window->next = systemWindows;
    systemWindows = window;
}

void removeSystemWindow(WindowSystemWindow* window) { unlinkRecord(&systemWindows, window); }

WindowSystemWindow* systemWindowWithId(uint64_t nativeId) {
    for (WindowSystemWindow* w = systemWindows; w; w = w->next)
        if (w->nativeId == nativeId) return w;
    return nullptr;
}

WindowSystemMemory* addHeldMemory(UBYTE* pixels, size_t stride, size_t rows, uint64_t nativeId, void* internal) {
    auto* memory = new WindowSystemMemory;
    memory->pixels = pixels;
    memory->stride = stride;
    memory->rows = rows;
    memory->nativeId = nativeId;
    memory->internal = internal;
    memory->next = heldDisplayMemory;
    heldDisplayMemory = memory;
    return memory;
}

void removeHeldMemory(WindowSystemMemory* memory) { unlinkRecord(&heldDisplayMemory, memory); }

int windowPositionOnDesktop(long position) { return int(std::clamp<long>(position, -32767, 32767)); }

namespace {
std::atomic<int> wakeFd{-1};
std::atomic<bool> wakePending{false};

void writeWake() {
    const int fd = wakeFd.load();
    if (fd < 0) return;
    const uint64_t one = 1;
    ssize_t written = write(fd, &one, sizeof one);
    (void)written;  // a full counter is already a wake
}
}  // namespace

bool windowWakeStart() {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return false;
    wakePending = false;
    wakeFd = fd;
    return true;
}

void windowWakeStop() {
    const int fd = wakeFd.exchange(-1);
    if (fd >= 0) close(fd);
}

int windowWakeFd() { return wakeFd.load(); }

bool windowWakeGive() {
    if (wakePending.exchange(true)) return false;
    writeWake();
    return true;
}

void windowWakeClear() {
    wakePending = false;
    PLATFORM_DELAY("windowWakeClear");
    uint64_t count;
    const int fd = wakeFd.load();
    while (fd >= 0 && read(fd, &count, sizeof count) == ssize_t(sizeof count)) {}
    // A give between the two steps above has had its write read away.
    if (wakePending) writeWake();
}

bool windowWakeGiven() { return wakePending; }

void windowWakeWaitAlone(int timeoutMs) {
    pollfd wake = {wakeFd.load(), POLLIN, 0};
    poll(&wake, 1, timeoutMs);
}
