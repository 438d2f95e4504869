// How Wait() on the main task blocks in the window system.
//
// intuition installs a pump while it is open. Wait() on the main task then
// calls waitForEvents() whenever none of the awaited signals is set; the pump
// blocks until a window-system event or wake() arrives, turns window events
// into IntuiMessages (PutMsg to the window's UserPort, which sets signal
// bits) and returns. Signal() calls wake() whenever it raises a bit on the
// main task, from any thread, so a signal never waits for the next event.
// Without a pump, Wait() blocks on the task's condition variable.
#pragma once

struct Task;

struct EventPump {
    void (*waitForEvents)();   // main task only
    void (*wake)();            // any thread; must be cheap and async to the waiter
};

void execSetEventPump(const EventPump* pump);   // null removes it
Task* execMainTask();                           // the task of the thread that ran main()
