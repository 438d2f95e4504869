// Starting and stopping Xorg on the dummy driver for the tests.
#include "tests/support/xorg.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "tests/support/files.h"

namespace harness {

namespace {

// VESA timings of the modes a test may ask for.
const std::map<std::string, std::string> modelines = {
    {"1280x1024", "108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync"},
    {"1024x768", "65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync"},
    {"800x600", "40.00 800 840 968 1056 600 601 605 628 +hsync +vsync"},
    {"640x480", "25.18 640 656 752 800 480 490 492 525 -hsync -vsync"},
};

const char* modulePath = "/usr/lib/xorg/modules";

std::string lastLines(const fs::path& path, size_t count) {
    const auto lines = readLines(path);
    std::string text;
    // The size is compared before subtracting, as size_t would wrap on a short file: 10 lines with
    // `count` 8 start at index 2, 5 lines at 0.
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) text += lines[i] + "\n";
    return text;
}

}  // namespace

bool XorgDummy::start(const fs::path& folder, const std::vector<std::string>& modes) {
    // The comma expression stores the reason and then yields false, here and in the checks below.
    if (geteuid() != 0) return whyNot = "Xorg on the dummy driver needs root here", false;
    if (!haveProgram("Xorg")) return whyNot = "no Xorg (xserver-xorg-core)", false;
    if (!fs::exists(fs::path(modulePath) / "drivers/dummy_drv.so"))
        return whyNot = "no dummy video driver (xserver-xorg-video-dummy)", false;
    const fs::path config = folder / "xorg.conf", log = folder / "xorg.log";
    {
        // The stream lives in a block of its own, so the file is flushed and closed before Xorg
        // reads it.
        std::ofstream out(config);
        out << "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n  Option \"AutoAddGPU\" \"false\"\n"
               "  Option \"DontVTSwitch\" \"true\"\nEndSection\n"
            << "Section \"Files\"\n  ModulePath \"" << modulePath << "\"\nEndSection\n"
            << "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 64000\nEndSection\n"
            << "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\n";
        // at() throws for a mode missing from the table, and does so before the fork, with no
        // child left to clean up.
        for (const std::string& mode : modes) out << "  Modeline \"" << mode << "\" " << modelines.at(mode) << "\n";
        out << "EndSection\nSection \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  Monitor \"monitor\"\n"
               "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n    Modes";
        for (const std::string& mode : modes) out << " \"" << mode << "\"";
        out << "\n  EndSubSection\nEndSection\n";
    }
    int fds[2];
    if (pipe(fds) != 0) return whyNot = "no pipe", false;
    pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_RDWR);
        const int err = open((folder / "xorg.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        setsid();  // away from the test's terminal
        // The write end stays open across exec, and Xorg is told its number as text to report the
        // display there.
        const std::string fd = std::to_string(fds[1]);
        execlp("Xorg", "Xorg", "-displayfd", fd.c_str(), "-config", config.c_str(), "-configdir",
               (folder / "no-config-dir").c_str(), "-logfile", log.c_str(), "-noreset", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit leaves the child without running the test's exit
        // handlers or flushing its copied buffers.
        _exit(127);
    }
    // With the parent's copy closed, an Xorg that dies closes the last write end, and the loop
    // below ends at once instead of waiting out its 20 seconds.
    close(fds[1]);
    // Gathers the digits up to the newline: "1", "2", "\n" gives "12" and the display ":12". The
    // time limit applies to each byte, not to the whole number.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    // Xorg loads its modules first: give it time on a loaded machine.
    while (pid > 0 && poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (pid < 0 || number.empty()) {
        // Xorg may still be running after a timeout, so it is ended before its errors are read;
        // after a failed fork this does nothing.
        stop();
        whyNot = "Xorg on the dummy driver did not start:\n" + lastLines(folder / "xorg.err", 8);
        return false;
    }
    display = ":" + number;
    return true;
}

void XorgDummy::stop() {
    // The guard matters beyond a second call from the destructor: kill() with -1 would signal
    // every process the test may signal, and 0 its own group.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Waits for the server to end and reaps it, so no zombie stays behind.
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace harness
