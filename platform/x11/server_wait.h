// Waiting on an X server without letting it hold the program: the one way
// the window system waits for an X server's answer (the XCB backend on its
// connection, the SDL backend on SDL's X11 driver on a connection of its own
// before each present, platform/sdl/present.cpp).
//
// A wait polls the connection; a server that is only slow is waited for as
// long as it takes. A stop request of the main task (SIGBREAKF_CTRL_C,
// pending: SIGINT, SIGTERM, SIGHUP, a close request) gives the server a
// short grace to answer still, then the wait gives up and says so: the
// caller then treats the connection as lost, so the program's shutdown asks
// nothing more of a server that does not answer.
//
// LIMITATIONS
//   - The stop is looked at every 50 ms while the server is silent, so a
//     wait given up ends within the grace and 50 ms of the stop.
//   - Waits inside libraries (xkbcommon's keymap queries) are theirs and do
//     not end on a stop. Those of SDL's Xlib calls are reached from outside
//     (StopEndsLibraryWait): the socket is shut down under them, so what
//     the stop ends there is the whole connection.
//   - Only the calling thread's own requests are known: call from the main
//     task's thread, which is where every window-system call runs.
//   - A stop taken by the program before the server went silent is not
//     pending any more; a wait then holds until the next stop.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>

enum class ServerWait {
    Answered,  // the reply (or error) is in
    Gone,      // the connection broke
    GivenUp,   // a stop came and the server did not answer within the grace
};

// Waits for the reply or error of request `sequence`; `reply` and `error`
// as xcb_poll_for_reply gives them (both null unless Answered).
ServerWait awaitServerReply(xcb_connection_t* connection, unsigned sequence, void** reply, xcb_generic_error_t** error);
// Waits until the server has done everything asked so far.
ServerWait awaitServer(xcb_connection_t* connection);
// Waits until the socket to the server has room again (the server has read
// most of what was sent), so that a request of serverRoomBytes goes out
// without blocking.
ServerWait awaitServerRoom(xcb_connection_t* connection);
// Connects to the X server of DISPLAY, as xcb_connect (`screen` gets the
// screen's number). xcb_connect's own wait for the server's setup cannot be
// ended, so it runs on a thread of its own: given up on a stop, the thread
// is left to end with the process (and closes what it connected if the
// server answers after all). Null unless Answered; Gone is a connection
// that failed (its error state, as xcb_connect gives it, already freed).
xcb_connection_t* connectToServer(int* screen, ServerWait* outcome);
// The bytes a request may carry so that awaitServerRoom then keeps every
// write from blocking (a quarter of the socket's send buffer, at least 16 kB).
size_t serverRoomBytes(xcb_connection_t* connection);

// Held around a library's call that may wait on the server by itself on
// socket `fd` (SDL's puts, window creation and destruction end in Xlib's
// XSync). A thread of its own sleeps until a stop is raised on the task
// that first held one (a hold wakes nothing, so holding costs nothing a
// frame); a call that outlasts that stop by the grace has the socket shut
// down, so the library's wait sees the connection end and returns.
// givenUp() then says so, for the connection-lost handler to tell a stop's
// giving up from a server that went away. Hold on that task's thread only
// (holds on another task watch nothing); nesting holds keep the outermost.
struct StopEndsLibraryWait {
    explicit StopEndsLibraryWait(int fd);
    ~StopEndsLibraryWait();
    StopEndsLibraryWait(const StopEndsLibraryWait&) = delete;
    StopEndsLibraryWait& operator=(const StopEndsLibraryWait&) = delete;
    static bool givenUp();

private:
    bool outermost = false;
};
