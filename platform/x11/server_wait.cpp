// Waiting on an X server that a stop ends (server_wait.h): poll() on the
// connection with a short timeout, looking at the main task's stop request
// between polls, and xcb_poll_for_reply, which reads what has arrived
// without blocking. The backends' wake descriptors are not polled here:
// every signal of the main task (the frame timer's tick too) raises them,
// and clearing them is the event wait's business.
#include "platform/x11/server_wait.h"

#include <xcb/xcbext.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/exec/exec_internal.h"

namespace {
using Clock = std::chrono::steady_clock;

// How long a server may still take to answer once a stop came: enough for
// one that is merely busy to close the window and give its mode back.
constexpr auto grace = std::chrono::milliseconds(300);
constexpr int stopLookMs = 50;

// One poll for `events` on the connection; false when a stop came and the
// grace has run out (`stopSeen` keeps when the stop was first seen).
bool pollOnce(xcb_connection_t* connection, short events, Clock::time_point* stopSeen) {
    if (*stopSeen == Clock::time_point{} && breakPending()) *stopSeen = Clock::now();
    if (*stopSeen != Clock::time_point{} && Clock::now() - *stopSeen >= grace) return false;
    pollfd fd = {xcb_get_file_descriptor(connection), events, 0};
    poll(&fd, 1, stopLookMs);
    return true;
}
}  // namespace

ServerWait awaitServerReply(xcb_connection_t* connection, unsigned sequence, void** reply,
                            xcb_generic_error_t** error) {
    *reply = nullptr;
    if (error) *error = nullptr;
    if (xcb_connection_has_error(connection)) return ServerWait::Gone;
    // The request may still sit in xcb's buffer; it is small, and the
    // socket has room for it unless a large put filled it (which waits for
    // room first).
    xcb_flush(connection);
    Clock::time_point stopSeen{};
    for (;;) {
        if (xcb_poll_for_reply(connection, sequence, reply, error))
            return xcb_connection_has_error(connection) ? ServerWait::Gone : ServerWait::Answered;
        if (xcb_connection_has_error(connection)) return ServerWait::Gone;
        if (!pollOnce(connection, POLLIN, &stopSeen)) return ServerWait::GivenUp;
    }
}

ServerWait awaitServer(xcb_connection_t* connection) {
    void* reply = nullptr;
    const ServerWait wait = awaitServerReply(connection, xcb_get_input_focus(connection).sequence, &reply, nullptr);
    std::free(reply);
    return wait;
}

ServerWait awaitServerRoom(xcb_connection_t* connection) {
    if (xcb_connection_has_error(connection)) return ServerWait::Gone;
    xcb_flush(connection);
    Clock::time_point stopSeen{};
    for (;;) {
        pollfd fd = {xcb_get_file_descriptor(connection), POLLOUT, 0};
        if (poll(&fd, 1, 0) > 0 && (fd.revents & POLLOUT)) return ServerWait::Answered;
        if (fd.revents & (POLLERR | POLLHUP)) return ServerWait::Gone;
        if (!pollOnce(connection, POLLOUT, &stopSeen)) return ServerWait::GivenUp;
    }
}

namespace {
// One connection's setup, shared by the start that waits and the thread
// that connects.
struct Connecting {
    std::mutex lock;
    std::condition_variable finished;
    xcb_connection_t* connection = nullptr;
    int screen = 0;
    bool done = false;
    bool abandoned = false;
};

void connectOnThread(const std::shared_ptr<Connecting>& attempt) {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    std::lock_guard guard(attempt->lock);
    if (attempt->abandoned) {
        xcb_disconnect(connection);
        return;
    }
    attempt->connection = connection;
    attempt->screen = screen;
    attempt->done = true;
    attempt->finished.notify_all();
}
}  // namespace

xcb_connection_t* connectToServer(int* screen, ServerWait* outcome) {
    auto attempt = std::make_shared<Connecting>();
    std::thread(connectOnThread, attempt).detach();
    Clock::time_point stopSeen{};
    std::unique_lock guard(attempt->lock);
    while (!attempt->finished.wait_for(guard, std::chrono::milliseconds(stopLookMs), [&] { return attempt->done; })) {
        if (stopSeen == Clock::time_point{} && breakPending()) stopSeen = Clock::now();
        if (stopSeen != Clock::time_point{} && Clock::now() - stopSeen >= grace) {
            attempt->abandoned = true;
            *outcome = ServerWait::GivenUp;
            return nullptr;
        }
    }
    if (xcb_connection_has_error(attempt->connection)) {
        xcb_disconnect(attempt->connection);
        *outcome = ServerWait::Gone;
        return nullptr;
    }
    *screen = attempt->screen;
    *outcome = ServerWait::Answered;
    return attempt->connection;
}

size_t serverRoomBytes(xcb_connection_t* connection) {
    int bytes = 0;
    socklen_t length = sizeof bytes;
    if (getsockopt(xcb_get_file_descriptor(connection), SOL_SOCKET, SO_SNDBUF, &bytes, &length) != 0 || bytes <= 0)
        return 16 * 1024;
    return std::max<size_t>(16 * 1024, size_t(bytes) / 4);
}

namespace {
// The one watcher of held library waits, of the task that holds them (the
// main task). It sleeps until a stop is raised on that task, so holds cost
// it nothing while none is: a hold only marks `held` under the lock. While
// the stop stays pending it looks at the hold in progress every 50 ms, and
// one that lasts the grace past the stop has its socket shut down.
struct LibraryWaitWatch {
    std::mutex lock;
    std::condition_variable changed;  // a hold ended (told only while the watcher waits on it)
    bool held = false;
    bool watching = false;  // the watcher is timing a hold and wants its end told
    int fd = -1;
    Task* task = nullptr;    // the task whose stops end the holds
    unsigned long call = 0;  // counts holds, so one call's stop is not another's
};
std::atomic<bool> libraryWaitGivenUp{false};

LibraryWaitWatch& libraryWaitWatch() {
    static LibraryWaitWatch* watch = new LibraryWaitWatch;  // the thread outlives every static
    return *watch;
}

void watchLibraryWaits(Task* task) {
    LibraryWaitWatch& watch = libraryWaitWatch();
    for (;;) {
        waitForBreakOn(task);
        std::unique_lock guard(watch.lock);
        while (breakPendingOn(task)) {
            if (!watch.held) {
                watch.changed.wait_for(guard, std::chrono::milliseconds(stopLookMs));
                continue;
            }
            const unsigned long call = watch.call;
            const auto same = [&] { return watch.held && watch.call == call; };
            watch.watching = true;
            const bool ended = watch.changed.wait_for(guard, grace, [&] { return !same(); });
            if (!ended) {
                libraryWaitGivenUp = true;
                shutdown(watch.fd, SHUT_RDWR);
                watch.changed.wait(guard, [&] { return !same(); });
            }
            watch.watching = false;
        }
    }
}
}  // namespace

StopEndsLibraryWait::StopEndsLibraryWait(int fd) {
    if (fd < 0 || libraryWaitGivenUp) return;
    LibraryWaitWatch& watch = libraryWaitWatch();
    std::lock_guard guard(watch.lock);
    if (watch.held) return;
    Task* task = FindTask(nullptr);
    if (!watch.task) {
        watch.task = task;
        std::thread(watchLibraryWaits, task).detach();
    }
    // Only the watched task's stops are looked for.
    if (task != watch.task) return;
    watch.held = true;
    watch.fd = fd;
    ++watch.call;
    outermost = true;
}

StopEndsLibraryWait::~StopEndsLibraryWait() {
    if (!outermost) return;
    LibraryWaitWatch& watch = libraryWaitWatch();
    std::lock_guard guard(watch.lock);
    watch.held = false;
    if (watch.watching) watch.changed.notify_all();
}

bool StopEndsLibraryWait::givenUp() { return libraryWaitGivenUp; }
