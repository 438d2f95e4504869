// exec: tasks and signals.
//
// One Task per thread, made on first use and never freed (a Signal to a task
// whose thread ended must not touch freed memory; it only sets bits nobody
// reads). The main task's Wait pumps the window system first and then blocks
// in the event pump while one is installed, any other task's Wait on its
// condition variable.
#include <atomic>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/exec/event_pump.h"
#include "platform/exec/exec_internal.h"
#include "platform/fault/fault.h"

std::mutex execLock;

namespace {
std::atomic<const EventPump*> eventPump{nullptr};
std::atomic<Task*> mainTask{nullptr};
// Live local tasks by id, under execLock; made on first use, which may come
// from another file's static initialiser.
std::unordered_map<ULONG, Task*>& tasks() {
    static auto* all = new std::unordered_map<ULONG, Task*>;
    return *all;
}
ULONG nextTaskId = 0x100;

// Tasks whose thread ended: kept, since pointers to them may still be held.
std::vector<Task*>& endedTasks() {
    static auto* ended = new std::vector<Task*>;
    return *ended;
}

struct ThreadTask {
    Task* task = nullptr;
    ~ThreadTask() {
        if (!task) return;
        std::lock_guard guard(execLock);
        tasks().erase(task->id);
        endedTasks().push_back(task);
        std::lock_guard taskGuard(task->lock);
        task->gone = true;
    }
};
thread_local ThreadTask threadTask;

Task* currentTask() {
    if (threadTask.task) return threadTask.task;
    auto task = new Task;
    {
        std::lock_guard guard(execLock);
        task->id = nextTaskId++;
        tasks()[task->id] = task;
    }
    threadTask.task = task;
    Task* none = nullptr;
    mainTask.compare_exchange_strong(none, task);
    return task;
}
}

void execAdoptMainThread() { mainTask.store(currentTask()); }

Task* execMainTask() {
    Task* task = mainTask.load();
    return task ? task : currentTask();
}

void execSetEventPump(const EventPump* pump) { eventPump.store(pump); }

Task* taskById(ULONG id) {
    auto found = tasks().find(id);
    return found == tasks().end() ? nullptr : found->second;
}

Task* FindTask(CONST_STRPTR name) { return name ? nullptr : currentTask(); }

ULONG PublicTaskId(Task* task) { return task && !task->proxy ? task->id : 0; }

BYTE AllocSignal(LONG signalNum) {
    Task* task = currentTask();
    if (PLATFORM_FAILS("AllocSignal")) return -1;
    std::lock_guard guard(task->lock);
    if (signalNum >= 0) {
        if (signalNum > 31 || (task->sigAlloc & (1u << signalNum))) return -1;
    } else {
        signalNum = -1;
        for (LONG bit = 31; bit >= 16; --bit)
            if (!(task->sigAlloc & (1u << bit))) {
                signalNum = bit;
                break;
            }
        if (signalNum < 0) return -1;
    }
    task->sigAlloc |= 1u << signalNum;
    task->sigRecvd &= ~(1u << signalNum);
    PLATFORM_TRACE("AllocSignal %d", int(signalNum));
    return BYTE(signalNum);
}

void freeSignalOf(Task* task, LONG signalNum) {
    if (!task || signalNum < 16 || signalNum > 31) return;
    std::lock_guard guard(task->lock);
    task->sigAlloc &= ~(1u << signalNum);
    task->sigRecvd &= ~(1u << signalNum);
}

void FreeSignal(LONG signalNum) {
    if (signalNum < 16 || signalNum > 31) return;
    PLATFORM_TRACE("FreeSignal %d", int(signalNum));
    freeSignalOf(currentTask(), signalNum);
}

void raiseSignals(Task* task, ULONG signals) {
    {
        std::lock_guard guard(task->lock);
        task->sigRecvd |= signals;
    }
    task->wakeUp.notify_all();
    if (signals & SIGBREAKF_CTRL_C) task->breakRaised.notify_all();
    if (task == mainTask.load())
        if (const EventPump* pump = eventPump.load()) pump->wake();
}

void Signal(Task* task, ULONG signals) {
    if (!task || !signals) return;
    if (task->proxy) {
        publicSignal(task, signals);
        return;
    }
    raiseSignals(task, signals);
}

namespace {
// Waits for a signal of the set until `deadline`, or for ever without one; 0
// when the deadline passed first. On the main task the window system is
// pumped once at the start whatever is set, so that a pass of the caller
// always sees the window events that have arrived, even when an awaited bit
// (a tick that is always late, say) is already waiting; then, with nothing
// set, the pump blocks until an event, a signal or the deadline.
ULONG waitSignals(ULONG signalSet, const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    Task* task = currentTask();
    bool pumped = false;
    for (;;) {
        const EventPump* pump = task == mainTask.load() ? eventPump.load() : nullptr;
        if (pump && !pumped) pump->waitForEvents(0);
        int timeoutMs = -1;
        {
            std::unique_lock guard(task->lock);
            ULONG got = task->sigRecvd & signalSet;
            if (got) {
                task->sigRecvd &= ~got;
                return got;
            }
            if (deadline) {
                const auto left = *deadline - std::chrono::steady_clock::now();
                if (left <= std::chrono::steady_clock::duration::zero()) return 0;
                timeoutMs = int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            }
            if (!pump) {
                if (deadline) task->wakeUp.wait_until(guard, *deadline);
                else task->wakeUp.wait(guard);
                continue;
            }
        }
        // The pump's wake() is sticky, so a Signal between the test above
        // and this call still ends the wait at once.
        pump->waitForEvents(timeoutMs);
        pumped = true;
    }
}
}

ULONG Wait(ULONG signalSet) {
    if (!signalSet) return 0;  // nothing could ever wake it
    return waitSignals(signalSet, std::nullopt);
}

ULONG TimedWait(ULONG signalSet, ULONG milliseconds) {
    if (!signalSet) return 0;
    return waitSignals(signalSet, std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
}

bool breakPending() { return breakPendingOn(currentTask()); }

bool breakPendingOn(Task* task) {
    std::lock_guard guard(task->lock);
    return (task->sigRecvd & SIGBREAKF_CTRL_C) != 0;
}

void waitForBreakOn(Task* task) {
    std::unique_lock guard(task->lock);
    task->breakRaised.wait(guard, [&] { return (task->sigRecvd & SIGBREAKF_CTRL_C) != 0; });
}

ULONG SetSignal(ULONG newSignals, ULONG signalSet) {
    Task* task = currentTask();
    ULONG old;
    {
        std::lock_guard guard(task->lock);
        old = task->sigRecvd;
        task->sigRecvd = (old & ~signalSet) | (newSignals & signalSet);
    }
    task->wakeUp.notify_all();
    if (newSignals & signalSet & SIGBREAKF_CTRL_C) task->breakRaised.notify_all();
    return old;
}
