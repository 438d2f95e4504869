/*
 * Passes a core count between two processes through one int in shared memory. The run's side
 * creates the memory, stores the count and may raise it; the render's side finds the descriptor
 * through the environment, maps it read-only and polls it. The mapping is kept in a file-wide
 * pointer, so taking the share must come before reading it; until then the answer is 0.
 */
#include "render/core_share.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

constexpr char shareName[] = "tumbra-render cores";
constexpr char shareVariable[] = "TUMBRA_RENDER_SHARE_FD";
constexpr size_t shareBytes = 4096;

// The render's mapping of the run's word: read-only, so only ever loaded.
int* given = nullptr;

std::atomic_ref<int> wordOf(int* word) { return std::atomic_ref<int>(*word); }

// Whether `fd` is the run's memfd and not some other descriptor a user's
// environment happened to name.
bool isShareMemory(int fd) {
    struct stat st {};
    // A mapped page past the end of its file faults when read, so the file must hold a whole int.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(sizeof(int))) return false;
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    const std::string expected = std::string("/memfd:") + shareName;
    // Only the start is compared, since the kernel adds " (deleted)" to a memfd's link.
    return n > 0 && std::string(target, size_t(n)).rfind(expected, 0) == 0;
}

}  // namespace

bool openCoreShare(CoreShare& share, int cores) {
    share = CoreShare{};
    const int made = memfd_create(shareName, MFD_CLOEXEC);
    if (made < 0) return false;
    const int fd = fcntl(made, F_DUPFD_CLOEXEC, 10);
    close(made);
    if (fd < 0) return false;
    void* memory = MAP_FAILED;
    // A new memfd is empty and needs a size before the word can be touched.
    if (ftruncate(fd, off_t(shareBytes)) == 0)
        memory = mmap(nullptr, shareBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        close(fd);
        return false;
    }
    share.fd = fd;
    share.word = static_cast<int*>(memory);
    wordOf(share.word).store(cores < 1 ? 1 : cores, std::memory_order_relaxed);
    return true;
}

void growCoreShare(CoreShare& share, int cores) {
    if (!share.word) return;
    std::atomic_ref<int> word = wordOf(share.word);
    // Load and store are separate steps, which relies on one writer at a time.
    if (cores > word.load(std::memory_order_relaxed)) word.store(cores, std::memory_order_relaxed);
}

void closeCoreShare(CoreShare& share) {
    if (share.word) munmap(share.word, shareBytes);
    if (share.fd >= 0) close(share.fd);
    share = CoreShare{};
}

void takeCoreShare() {
    const char* text = std::getenv(shareVariable);
    if (!text) return;
    char* end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    // "12x" is refused because `end` stops at the x.
    if (*text && !*end && fd >= 0 && fd < 1024 && isShareMemory(int(fd))) {
        void* memory = mmap(nullptr, sizeof(int), PROT_READ, MAP_SHARED, int(fd), 0);
        if (memory != MAP_FAILED) given = static_cast<int*>(memory);
        // The mapping outlives its descriptor. One that fails the check stays open, as it belongs
        // to something else.
        close(int(fd));
    }
    unsetenv(shareVariable);
}

int coreShareNow() {
    if (!given) return 0;
    const int cores = wordOf(given).load(std::memory_order_relaxed);
    return cores < 1 ? 1 : cores;
}
