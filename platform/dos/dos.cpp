// dos: Printf, StrToLong, Open/Close, FPuts and "PROGDIR:" on Linux stdio and
// POSIX files. A BPTR is the file descriptor plus one, so that 0 stays "none".
// Not implemented: reading through the handle (the program only tests
// whether a file can be opened, and writes lines to the error stream).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/fault/fault.h"

LONG Printf(CONST_STRPTR format, ...) {
    va_list args;
    va_start(args, format);
    int written = std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
    return written;
}

LONG StrToLong(CONST_STRPTR string, LONG* value) {
    if (value) *value = 0;
    if (!string) return -1;
    const char* p = string;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return -1;
    // Magnitude capped just past the limits, so that any length saturates.
    int64_t magnitude = 0;
    constexpr int64_t cap = int64_t(INT32_MAX) + 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > cap) magnitude = cap;
    }
    int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX) result = INT32_MAX;
    if (result < INT32_MIN) result = INT32_MIN;
    if (value) *value = LONG(result);
    return LONG(p - string);
}

std::string dosProgramDir() {
    static const std::string dir = [] {
        char path[4096];
        ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        if (length <= 0) return std::string(".");
        std::string exe(path, size_t(length));
        size_t slash = exe.rfind('/');
        if (slash == std::string::npos) return std::string(".");
        return slash == 0 ? std::string("/") : exe.substr(0, slash);
    }();
    return dir;
}

std::string dosNativePath(CONST_STRPTR name) {
    if (!name) return {};
    constexpr char progdir[] = "PROGDIR:";
    constexpr size_t progdirLength = sizeof progdir - 1;
    if (std::strncmp(name, progdir, progdirLength) != 0) return name;
    std::string dir = dosProgramDir();
    const char* rest = name + progdirLength;
    if (!*rest) return dir;
    return dir == "/" ? dir + rest : dir + "/" + rest;
}

BPTR Open(CONST_STRPTR name, LONG accessMode) {
    if (!name || PLATFORM_FAILS("Open", name)) return 0;
    std::string path = dosNativePath(name);
    int flags = O_CLOEXEC;
    if (accessMode == MODE_OLDFILE) flags |= O_RDONLY;
    else if (accessMode == MODE_NEWFILE) flags |= O_WRONLY | O_CREAT | O_TRUNC;
    else flags |= O_RDWR | O_CREAT;
    // Opened without blocking, so that a FIFO with no writer cannot hang the
    // caller; the handle blocks as usual once it is open.
    int fd = open(path.c_str(), flags | O_NONBLOCK, 0666);
    if (fd < 0) return 0;
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {  // a folder is no file
        close(fd);
        return 0;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return BPTR(fd) + 1;
}

BOOL Close(BPTR file) {
    if (file <= 0) return FALSE;
    return close(int(file - 1)) == 0 ? TRUE : FALSE;
}

BPTR ErrorOutput() { return BPTR(STDERR_FILENO) + 1; }

LONG FPuts(BPTR file, CONST_STRPTR text) {
    if (file <= 0 || !text) return -1;
    // What stdio still holds goes first, so that lines keep their order.
    std::fflush(nullptr);
    const int fd = int(file - 1);
    for (size_t left = std::strlen(text); left > 0;) {
        const ssize_t written = write(fd, text, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return -1;
        text += written;
        left -= size_t(written);
    }
    return 0;
}
