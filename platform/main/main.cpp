// The program start-up code: main() for every program built on the platform.
//
// From a shell, programMain gets argc/argv as they are. The desktop launcher
// starts the program in its icon form with
//
//     Exec=tumbra --desktop-entry %k %F
//
// (%k: the launcher's own desktop file, %F: the files it was given); the
// program then gets argc 0 and a WBStartup whose first argument is the
// launcher's entry and the rest the project files, each looked up by
// GetDiskObject. A "file://" location is turned into a path.
//
// SIGINT, SIGTERM and SIGHUP raise SIGBREAKF_CTRL_C on the main task: the
// handler only writes a byte to a pipe (async-signal-safe), a thread turns
// it into the signal. A start with no arguments at all (argc 0) is a start
// from a shell with the program's name alone.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/exec/exec_internal.h"
#include "platform/exec/event_pump.h"
#include "platform/main/workbench.h"

namespace {
int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    int saved = errno;
    char byte = 1;
    ssize_t written = write(stopPipe[1], &byte, 1);  // a full pipe already holds a pending stop
    (void)written;
    errno = saved;
}

void forwardStops(Task* mainTask) {
    char bytes[64];
    for (;;) {
        ssize_t got = read(stopPipe[0], bytes, sizeof bytes);
        if (got > 0) Signal(mainTask, SIGBREAKF_CTRL_C);
        else if (got < 0 && errno == EINTR) continue;
        else return;
    }
}

void installStopSignals() {
    if (pipe2(stopPipe, O_CLOEXEC) != 0) {
        std::perror("tumbra: cannot watch for stop signals");
        return;
    }
    fcntl(stopPipe[1], F_SETFL, O_NONBLOCK);
    std::thread(forwardStops, execMainTask()).detach();
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string localPath(const char* location) {
    constexpr char scheme[] = "file://";
    if (std::strncmp(location, scheme, sizeof scheme - 1) != 0) return location;
    std::string path;
    const char* p = location + sizeof scheme - 1;
    if (std::strncmp(p, "localhost/", 10) == 0) p += 9;
    for (; *p; ++p) {
        int high, low;
        if (*p == '%' && (high = hexValue(p[1])) >= 0 && (low = hexValue(p[2])) >= 0) {
            path += char(high * 16 + low);
            p += 2;
        } else {
            path += *p;
        }
    }
    return path;
}

int runFromDesktop(int argc, char** argv) {
    std::vector<std::string> names;
    for (int i = 2; i < argc; ++i) names.push_back(localPath(argv[i]));
    // Without %k the program's own entry is the one beside the executable.
    if (names.empty()) names.push_back(dosProgramDir() + "/tumbra.desktop");
    std::vector<WBArg> args(names.size());
    for (size_t i = 0; i < names.size(); ++i) args[i] = {0, names[i].data()};
    WBStartup startup{};
    startup.sm_Message.mn_Length = sizeof(WBStartup);
    startup.sm_NumArgs = LONG(args.size());
    startup.sm_ArgList = args.data();
    return programMain(0, reinterpret_cast<char**>(&startup));
}

// The program's own name, for a start without any words.
std::string ownName() {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "tumbra";
    path[length] = '\0';
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}
}

[[noreturn]] void platformExit(int status) {
    std::fflush(stdout);
    execShutdown();
    std::fflush(nullptr);
    // Threads of the platform may still be running; static destructors
    // under their feet would be worse than skipping them.
    _exit(status);
}

int main(int argc, char** argv) {
    execAdoptMainThread();
    installStopSignals();
    // execve() with an empty argument list gives argc 0 and a null argv[0]
    // (kernels before 5.18 let it through). That is not the icon form: it is
    // a start from a shell with no words, so the program gets its name alone.
    std::string name;
    char* nameOnly[2] = {nullptr, nullptr};
    if (argc <= 0) {
        name = ownName();
        nameOnly[0] = name.data();
        argc = 1;
        argv = nameOnly;
    }
    int status;
    if (argc >= 2 && std::strcmp(argv[1], "--desktop-entry") == 0) status = runFromDesktop(argc, argv);
    else status = programMain(argc, argv);
    platformExit(status);
}
