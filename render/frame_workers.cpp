// The worker processes. A worker is a fork of the renderer, which has no
// other threads, so each starts clean; it closes the encoder's pipes at once
// (the encoder must see them close when the renderer closes them) and dies
// with the renderer (PR_SET_PDEATHSIG).
//
// A worker takes a free slot before it takes a frame, so the lowest frame
// not yet handed over always has a slot and the workers cannot block each
// other. Slots are taken from the lowest index up and only as many are in
// use as a few per worker: the shared memory that is touched grows with the
// workers, not with the most there could be. Waits for states are futex
// waits on a word in the shared memory; the renderer learns of frames drawn
// through a pipe, so that it can wait for them together with the encoder.
#include "render/frame_workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "render/png_frame.h"
#include "render/scene_frame.h"
#include "render/stop_signals.h"
#include "render/yuv_frame.h"
#include "text/shown_text.h"

struct WorkerShared {
    std::atomic<int> failed;           // the first worker to fail prints its reason
    std::atomic<int> statesSeq;        // futex word: changes with every publication and at the end
    std::atomic<int64_t> statesReady;  // states [0, statesReady) are in the ring
    std::atomic<int64_t> stateCount;   // all states once known, -1 before
    std::atomic<int64_t> nextFrame;    // the next frame a worker takes
    std::atomic<int> slotLimit;        // slots [0, slotLimit) are in use
    sem_t freeSlots;                   // slots in use that hold no frame
    std::atomic<int>* slotTaken;       // [maxSlots]
    std::atomic<int>* frameSlot;       // [ringSize]: frame k's slot + 1 once drawn, else 0
    SceneState* states;                // [ringSize]: state k at k % ringSize
    unsigned char* pixels;             // [maxSlots][frameBytes]
};

static_assert(std::atomic<int64_t>::is_always_lock_free, "the counters are shared between processes");

namespace {

struct Notification {
    int32_t worker;
    int32_t unused;
    int64_t frame;
};
static_assert(sizeof(Notification) <= PIPE_BUF, "a notification is written at once");

size_t alignUp(size_t n) { return (n + 63) & ~size_t(63); }

// An encoder takes frames in bursts (one per thread as its threads finish).
// Slots that hold a few megabytes of frames per worker let the workers draw
// ahead through a burst instead of standing still with all their slots
// full; big frames keep two, which is what keeps a worker busy while its
// last frame waits.
constexpr size_t slotBytesPerWorker = 2 << 20;
constexpr int leastSlotsPerWorker = 2;
constexpr int mostSlotsPerWorker = 8;

int slotsPerWorker(size_t frameBytes) {
    if (frameBytes == 0) return leastSlotsPerWorker;
    const size_t fit = slotBytesPerWorker / frameBytes;
    return int(std::clamp<size_t>(fit, leastSlotsPerWorker, mostSlotsPerWorker));
}

long futex(std::atomic<int>* word, int op, int value) {
    return syscall(SYS_futex, reinterpret_cast<int*>(word), op, value, nullptr, nullptr, 0);
}

void wakeStateWaiters(WorkerShared* shared) {
    shared->statesSeq.fetch_add(1, std::memory_order_release);
    futex(&shared->statesSeq, FUTEX_WAKE, INT_MAX);
}

void reportWorkerFailure(WorkerShared* shared, const std::string& reason) {
    if (shared->failed.exchange(1) == 0)
        std::fprintf(stderr, "tumbra-render: %s\n", text::terminalText(reason, 4096).c_str());
    wakeStateWaiters(shared);
}

// A slot below the limit that nobody holds; there is one, since the caller
// holds a count of freeSlots.
int takeSlot(WorkerShared* shared) {
    for (;;) {
        const int limit = shared->slotLimit.load();
        for (int s = 0; s < limit; ++s) {
            int expected = 0;
            if (shared->slotTaken[s].compare_exchange_strong(expected, 1)) return s;
        }
    }
}

void giveSlotBack(WorkerShared* shared, int slot) {
    shared->slotTaken[slot].store(0);
    sem_post(&shared->freeSlots);
}

// Waits until state k is there: false when there is no frame k, or the
// render failed.
bool waitForState(WorkerShared* shared, int64_t k) {
    for (;;) {
        const int seq = shared->statesSeq.load(std::memory_order_acquire);
        if (shared->failed.load()) return false;
        if (shared->statesReady.load(std::memory_order_acquire) > k) return true;
        const int64_t count = shared->stateCount.load();
        if (count >= 0 && k >= count) return false;
        futex(&shared->statesSeq, FUTEX_WAIT, seq);
    }
}

[[noreturn]] void runWorker(FramePool& pool, int index, pid_t parent) {
    // A name of its own, so that ps and top tell workers from the renderer and
    // from a child that has not yet become the encoder.
    prctl(PR_SET_NAME, "tumbra-worker");
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    defaultStopSignals();
    sigprocmask(SIG_SETMASK, &pool.signalMask, nullptr);
    for (int fd : pool.closeInWorkers) close(fd);
    close(pool.notifyRead);
    // Standard input may be the music; standard output may carry the --state
    // lines: console lines of the platform layer go to standard error.
    int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing >= 0) dup2(nothing, STDIN_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);

    WorkerShared* shared = pool.shared;
    const RenderOptions& options = *pool.options;
    FrameCanvas canvas;
    std::string error;
    if (!openFrameCanvas(canvas, options.width, options.height, options.stretch, error)) {
        reportWorkerFailure(shared, error);
        _exit(1);
    }
    while (!shared->failed.load()) {
        while (sem_wait(&shared->freeSlots) != 0 && errno == EINTR) {}
        if (shared->failed.load()) break;
        const int slot = takeSlot(shared);
        const int64_t k = shared->nextFrame.fetch_add(1);
        if (!waitForState(shared, k)) {
            giveSlotBack(shared, slot);
            break;
        }
        const SceneState state = shared->states[k % pool.ringSize];
        drawSceneFrame(canvas, state, options.clear, k == 0);
        const BitMap* bitMap = canvas.bitMap;
        if (pool.kind == FrameKind::png) {
            if (!writePngFrame(pngPartialPath(pool.pngFolder, k), pngFramePath(pool.pngFolder, k), bitMap->Pixels,
                               options.width, options.height, bitMap->Stride, error)) {
                reportWorkerFailure(shared, error);
                _exit(1);
            }
        } else if (pool.kind == FrameKind::yuv) {
            convertToYuv420(bitMap->Pixels, bitMap->Stride, options.width, options.height,
                            shared->pixels + size_t(slot) * pool.frameBytes);
        }
        shared->frameSlot[k % pool.ringSize].store(slot + 1, std::memory_order_release);
        const Notification note{index, 0, k};
        while (write(pool.notifyWrite, &note, sizeof note) < 0 && errno == EINTR) {}
    }
    closeFrameCanvas(canvas);
    std::fflush(nullptr);
    _exit(shared->failed.load() ? 1 : 0);
}

void releaseShared(FramePool& pool) {
    if (pool.shared) {
        sem_destroy(&pool.shared->freeSlots);
        pool.shared->~WorkerShared();
        munmap(pool.shared, pool.sharedBytes);
        pool.shared = nullptr;
    }
    for (int* fd : {&pool.notifyRead, &pool.notifyWrite}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

}  // namespace

bool startFramePool(FramePool& pool, int maxWorkers, int capacity, const RenderOptions& options, FrameKind kind,
                    const std::string& pngFolder, std::string& error) {
    pool = FramePool{};
    pool.workerCapacity = std::max(maxWorkers, capacity);
    pool.maxWorkers = maxWorkers;
    pool.frameBytes = kind == FrameKind::yuv ? yuvFrameBytes(options.width, options.height) : 0;
    pool.slotsPerWorker = slotsPerWorker(pool.frameBytes);
    pool.maxSlots = pool.slotsPerWorker * pool.workerCapacity;
    pool.ringSize = std::max(1024, 2 * pool.maxSlots);
    pool.kind = kind;
    pool.pngFolder = pngFolder;
    pool.options = &options;

    const size_t header = alignUp(sizeof(WorkerShared));
    const size_t taken = alignUp(sizeof(std::atomic<int>) * size_t(pool.maxSlots));
    const size_t slots = alignUp(sizeof(std::atomic<int>) * size_t(pool.ringSize));
    const size_t states = alignUp(sizeof(SceneState) * size_t(pool.ringSize));
    pool.sharedBytes = header + taken + slots + states + pool.frameBytes * size_t(pool.maxSlots);
    // Untouched pages cost nothing: only the slots in use are ever written.
    void* memory = mmap(nullptr, pool.sharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
    if (memory == MAP_FAILED) {
        error = std::string("not enough memory for the frame slots: ") + std::strerror(errno);
        return false;
    }
    auto* base = static_cast<unsigned char*>(memory);
    WorkerShared* shared = new (base) WorkerShared{};
    pool.shared = shared;
    shared->stateCount.store(-1);
    // Fresh pages are zero, which is what a zero std::atomic<int> holds.
    shared->slotTaken = reinterpret_cast<std::atomic<int>*>(base + header);
    shared->frameSlot = reinterpret_cast<std::atomic<int>*>(base + header + taken);
    shared->states = reinterpret_cast<SceneState*>(base + header + taken + slots);
    shared->pixels = base + header + taken + slots + states;
    sem_init(&shared->freeSlots, 1, 0);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("cannot start the worker processes: ") + std::strerror(errno);
        releaseShared(pool);
        return false;
    }
    pool.notifyRead = fds[0];
    pool.notifyWrite = fds[1];
    fcntl(pool.notifyRead, F_SETFL, fcntl(pool.notifyRead, F_GETFL) | O_NONBLOCK);
    return true;
}

bool addWorker(FramePool& pool, std::string& error) {
    if (int(pool.workers.size()) >= pool.maxWorkers) return false;
    WorkerShared* shared = pool.shared;
    shared->slotLimit.fetch_add(pool.slotsPerWorker);
    for (int i = 0; i < pool.slotsPerWorker; ++i) sem_post(&shared->freeSlots);
    std::fflush(nullptr);
    const int index = int(pool.workers.size());
    const pid_t parent = getpid();
    // No stop signal reaches the new worker before it has its own handling:
    // the renderer's handler would act in it on the renderer's behalf.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &pool.signalMask);
    pid_t pid = fork();
    if (pid == 0) runWorker(pool, index, parent);
    sigprocmask(SIG_SETMASK, &pool.signalMask, nullptr);
    if (pid < 0) {
        error = std::string("cannot start a worker process: ") + std::strerror(errno);
        return false;
    }
    pool.workers.push_back(pid);
    pool.delivered.push_back(false);
    return true;
}

bool allWorkersDelivered(const FramePool& pool) {
    for (bool d : pool.delivered)
        if (!d) return false;
    return true;
}

int64_t stateRoom(const FramePool& pool) { return pool.ringSize - (pool.published - pool.released); }

void publishState(FramePool& pool, const SceneState& state) {
    pool.shared->states[pool.published % pool.ringSize] = state;
    ++pool.published;
}

void shareStates(FramePool& pool) {
    if (pool.shared->statesReady.load() == pool.published) return;
    pool.shared->statesReady.store(pool.published, std::memory_order_release);
    wakeStateWaiters(pool.shared);
}

void endStates(FramePool& pool) {
    if (pool.shared->stateCount.load() >= 0) return;
    shareStates(pool);
    pool.shared->stateCount.store(pool.published);
    wakeStateWaiters(pool.shared);
}

void takeNotifications(FramePool& pool) {
    Notification notes[64];
    for (;;) {
        ssize_t n = read(pool.notifyRead, notes, sizeof notes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (size_t i = 0; i < size_t(n) / sizeof(Notification); ++i)
            if (notes[i].worker >= 0 && size_t(notes[i].worker) < pool.delivered.size())
                pool.delivered[size_t(notes[i].worker)] = true;
    }
}

bool frameReady(FramePool& pool, int64_t k) {
    return pool.shared->frameSlot[k % pool.ringSize].load(std::memory_order_acquire) != 0;
}

const void* framePixels(FramePool& pool, int64_t k) {
    const int slot = pool.shared->frameSlot[k % pool.ringSize].load(std::memory_order_acquire) - 1;
    return pool.shared->pixels + size_t(slot) * pool.frameBytes;
}

void releaseFrame(FramePool& pool, int64_t k) {
    std::atomic<int>& entry = pool.shared->frameSlot[k % pool.ringSize];
    const int slot = entry.load(std::memory_order_acquire) - 1;
    entry.store(0);
    giveSlotBack(pool.shared, slot);
    ++pool.released;
}

bool workerFailed(FramePool& pool) {
    for (pid_t& pid : pool.workers) {
        if (pid <= 0) continue;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
                if (WIFSIGNALED(status) && pool.shared->failed.exchange(1) == 0)
                    std::fprintf(stderr, "tumbra-render: a worker process was stopped by signal %s\n",
                                 strsignal(WTERMSIG(status)));
                pool.shared->failed.store(1);
                return true;
            }
        }
    }
    return pool.shared->failed.load() != 0;
}

bool finishFramePool(FramePool& pool) {
    bool ok = true;
    if (pool.shared) endStates(pool);
    for (pid_t pid : pool.workers) {
        if (pid <= 0) continue;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) ok = false;
    }
    if (pool.shared && pool.shared->failed.load()) ok = false;
    pool.workers.clear();
    releaseShared(pool);
    return ok;
}

void stopFramePool(FramePool& pool) {
    if (pool.shared) {
        pool.shared->failed.store(1);
        wakeStateWaiters(pool.shared);
        // Wake workers waiting for a slot so that they see the flag.
        for (size_t i = 0; i < pool.workers.size(); ++i) sem_post(&pool.shared->freeSlots);
    }
    for (pid_t pid : pool.workers)
        if (pid > 0) kill(pid, SIGTERM);
    for (pid_t pid : pool.workers) {
        if (pid <= 0) continue;
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    pool.workers.clear();
    releaseShared(pool);
}
