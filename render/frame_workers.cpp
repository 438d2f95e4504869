// The worker processes. They are forked before anything opens a GL library,
// a pipe to ffmpeg or a thread, so each starts clean and holds nothing that
// the encoder needs to see closed. The slots are guarded by process-shared
// semaphores; a worker dies with the renderer (PR_SET_PDEATHSIG).
#include "render/frame_workers.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "render/png_frame.h"
#include "render/scene_frame.h"
#include "render/yuv_frame.h"

struct WorkerShared {
    std::atomic<int> failed;     // the first worker to fail prints its reason
    sem_t* filled;               // [slots]: the slot holds its frame
    sem_t* empty;                // [slots]: the slot may be drawn into
    unsigned char* pixels;       // [slots][frameBytes]
};

static_assert(std::atomic<int>::is_always_lock_free, "the failure flag is shared between processes");

namespace {

size_t alignUp(size_t n) { return (n + 63) & ~size_t(63); }

void reportWorkerFailure(WorkerShared* shared, const std::string& reason) {
    if (shared->failed.exchange(1) == 0) std::fprintf(stderr, "tumbra-render: %s\n", reason.c_str());
}

[[noreturn]] void runWorker(FramePool& pool, int index, int workerCount, const RenderOptions& options,
                            const std::vector<SceneState>& states, const std::string& pngFolder, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    // Standard output may carry the --state lines; console lines of the
    // platform layer go to standard error instead.
    dup2(STDERR_FILENO, STDOUT_FILENO);

    WorkerShared* shared = pool.shared;
    FrameCanvas canvas;
    std::string error;
    const int64_t count = int64_t(states.size());
    if (!openFrameCanvas(canvas, options.width, options.height, index != 0, error)) {
        reportWorkerFailure(shared, error);
        _exit(1);
    }
    for (int64_t k = index; k < count && !shared->failed.load(); k += workerCount) {
        const int slot = int(k % pool.slots);
        while (sem_wait(&shared->empty[slot]) != 0 && errno == EINTR) {}
        if (shared->failed.load()) break;
        drawSceneFrame(canvas, states[size_t(k)], options.clear);
        const BitMap* bitMap = canvas.bitMap;
        if (!pngFolder.empty()) {
            if (!writePngFrame(pngPartialPath(pngFolder, k), pngFramePath(pngFolder, k), bitMap->Pixels,
                               options.width, options.height, bitMap->Stride, error)) {
                reportWorkerFailure(shared, error);
                _exit(1);
            }
        } else {
            convertToYuv420(bitMap->Pixels, bitMap->Stride, options.width, options.height,
                            shared->pixels + size_t(slot) * pool.frameBytes);
        }
        sem_post(&shared->filled[slot]);
    }
    closeFrameCanvas(canvas);
    std::fflush(nullptr);
    _exit(shared->failed.load() ? 1 : 0);
}

}  // namespace

bool startFramePool(FramePool& pool, int workerCount, const RenderOptions& options,
                    const std::vector<SceneState>& states, const std::string& pngFolder, std::string& error) {
    pool = FramePool{};
    pool.slots = workerCount * 2;
    pool.frameBytes = pngFolder.empty() ? yuvFrameBytes(options.width, options.height) : 0;

    const size_t header = alignUp(sizeof(WorkerShared));
    const size_t semaphores = alignUp(sizeof(sem_t) * size_t(pool.slots));
    pool.sharedBytes = header + 2 * semaphores + pool.frameBytes * size_t(pool.slots);
    void* memory = mmap(nullptr, pool.sharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        error = std::string("not enough memory for the frame slots: ") + std::strerror(errno);
        return false;
    }
    auto* base = static_cast<unsigned char*>(memory);
    pool.shared = new (base) WorkerShared{};
    pool.shared->filled = reinterpret_cast<sem_t*>(base + header);
    pool.shared->empty = reinterpret_cast<sem_t*>(base + header + semaphores);
    pool.shared->pixels = base + header + 2 * semaphores;
    for (int s = 0; s < pool.slots; ++s) {
        sem_init(&pool.shared->filled[s], 1, 0);
        sem_init(&pool.shared->empty[s], 1, 1);
    }

    std::fflush(nullptr);
    const pid_t parent = getpid();
    for (int i = 0; i < workerCount; ++i) {
        pid_t pid = fork();
        if (pid == 0) runWorker(pool, i, workerCount, options, states, pngFolder, parent);
        if (pid < 0) {
            error = std::string("cannot start a worker process: ") + std::strerror(errno);
            stopFramePool(pool);
            return false;
        }
        pool.workers.push_back(pid);
    }
    return true;
}

namespace {

// A worker that ended with a failure, reaped here; false when none did.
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

}  // namespace

FrameWait waitForFrame(FramePool& pool, int64_t k, const volatile int& interrupted) {
    sem_t* filled = &pool.shared->filled[k % pool.slots];
    for (;;) {
        if (interrupted) return FrameWait::interrupted;
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 100'000'000;
        if (until.tv_nsec >= 1'000'000'000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1'000'000'000;
        }
        if (sem_timedwait(filled, &until) == 0) return FrameWait::ready;
        if (errno != ETIMEDOUT && errno != EINTR) return FrameWait::failed;
        if (workerFailed(pool)) return interrupted ? FrameWait::interrupted : FrameWait::failed;
    }
}

const void* framePixels(FramePool& pool, int64_t k) {
    return pool.shared->pixels + size_t(k % pool.slots) * pool.frameBytes;
}

void releaseFrame(FramePool& pool, int64_t k) {
    sem_post(&pool.shared->empty[k % pool.slots]);
}

namespace {

void releaseShared(FramePool& pool) {
    if (!pool.shared) return;
    for (int s = 0; s < pool.slots; ++s) {
        sem_destroy(&pool.shared->filled[s]);
        sem_destroy(&pool.shared->empty[s]);
    }
    pool.shared->~WorkerShared();
    munmap(pool.shared, pool.sharedBytes);
    pool.shared = nullptr;
}

}  // namespace

bool finishFramePool(FramePool& pool) {
    bool ok = true;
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
        // Wake workers waiting for a slot so that they see the flag.
        for (int s = 0; s < pool.slots; ++s) sem_post(&pool.shared->empty[s]);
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

