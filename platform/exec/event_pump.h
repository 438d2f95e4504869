// How Wait() on the main task blocks in the window system.
//
// intuition installs a pump while it is open. Wait() on the main task then
// calls waitForEvents(0) first, whatever is set, and waitForEvents(timeout)
// whenever none of the awaited signals is set; the pump turns the window
// events that have arrived into IntuiMessages (PutMsg to the window's
// UserPort, which sets signal bits), blocking first, when the timeout is not
// 0, until an event, wake() or the timeout (-1: none) comes. Signal() calls
// wake() whenever it raises a bit on the main task, from any thread, so a
// signal never waits for the next event.
// Without a pump, Wait() blocks on the task's condition variable.
#pragma once

struct Task;

struct EventPump {
    void (*waitForEvents)(int timeoutMs);  // main task only; 0: do not block, -1: no limit
    void (*wake)();                        // any thread; must be cheap and async to the waiter
};

void execSetEventPump(const EventPump* pump);  // null removes it
Task* execMainTask();                          // the task of the thread that ran main()
