// Preloaded into the visualiser by the fault matrix: when the program ends
// through _exit (its one way out), writes what is still open to the file
// named by TUMBRA_EXIT_PROBE, one "fd target" line each, then ends the
// process. What the kernel would close for us is what the program forgot.
//
// In a build with LeakSanitizer the program's leak check would never run,
// since _exit skips it: the probe runs it here, and a leak turns the exit
// status into 23, so that the row fails with the report on stderr.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static void listOpenDescriptors(const char* path) {
    int out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return;
    DIR* dir = opendir("/proc/self/fd");
    if (dir) {
        struct dirent* entry;
        while ((entry = readdir(dir))) {
            if (entry->d_name[0] == '.') continue;
            int fd = atoi(entry->d_name);
            if (fd == out || fd == dirfd(dir)) continue;
            char link[64], target[512];
            snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            ssize_t n = readlink(link, target, sizeof target - 1);
            if (n < 0) continue;
            target[n] = 0;
            dprintf(out, "%d %s\n", fd, target);
        }
        closedir(dir);
    }
    close(out);
}

// The process the probe was loaded into. Its children forked without an
// exec (libdbus's autolaunch helper under SDL, a message box) end through
// _exit too: they must neither write over the program's list nor run a
// leak check, which in the child of a threaded process can hang for ever.
static pid_t probedProcess;
__attribute__((constructor)) static void rememberProcess(void) { probedProcess = getpid(); }

void _exit(int status) {
    if (getpid() != probedProcess)
        for (;;) syscall(SYS_exit_group, status);
    const char* path = getenv("TUMBRA_EXIT_PROBE");
    if (path && *path) listOpenDescriptors(path);
    int (*leakCheck)(void) = (int (*)(void))dlsym(RTLD_DEFAULT, "__lsan_do_recoverable_leak_check");
    if (leakCheck && leakCheck() != 0) status = 23;
    for (;;) syscall(SYS_exit_group, status);
}
