// Runs with TUMBRA_FAULTS="OpenLibrary:icon.library@2,AllocSignal@3,CreateMsgPort".
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/wait.h>

#include "platform/exec/exec.h"
#include "platform/fault/fault.h"
#include "tests/support/process.h"

namespace {
// Set before the first traced call opens the trace file.
const std::string tracePath = [] {
    // The process id in the name gives each process a trace of its own, and a leftover file of
    // that name is removed first so that old lines cannot satisfy a search.
    std::string path = ::testing::TempDir() + "fault_trace_" + std::to_string(getpid()) + ".log";
    std::remove(path.c_str());
    setenv("TUMBRA_TRACE", path.c_str(), 1);
    return path;
}();

// Opens the file afresh on each call, so lines written since the last call are seen; a file that
// cannot be opened gives an empty string.
std::string readTrace() {
    std::ifstream file(tracePath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The failed second open must leave no trace line. The expected text has the two successful opens
// directly after one another, then the two closes.
TEST(FaultPlan, FailsTheNamedCallOfALibraryAndTracesOpenAndClose) {
    Library* first = OpenLibrary("icon.library", 10);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->lib_Version, 50);
    EXPECT_EQ(OpenLibrary("icon.library", 10), nullptr) << "the second call is planned to fail";
    Library* third = OpenLibrary("icon.library", 10);
    EXPECT_EQ(third, first);
    // Two successful opens are counted; the planned failure in between must not raise the count.
    EXPECT_EQ(first->lib_OpenCnt, 2);
    CloseLibrary(third);
    CloseLibrary(first);
    EXPECT_EQ(first->lib_OpenCnt, 0);

    EXPECT_EQ(OpenLibrary("icon.library", 51), nullptr) << "older than asked for";
    EXPECT_EQ(OpenLibrary("dos.library", 0), nullptr) << "not one of the six";
    EXPECT_EQ(OpenLibrary(nullptr, 0), nullptr);

    std::string trace = readTrace();
    EXPECT_NE(trace.find("OpenLibrary icon.library\nOpenLibrary icon.library\n"
                         "CloseLibrary icon.library\nCloseLibrary icon.library\n"),
              std::string::npos)
        << trace;
}

TEST(FaultPlan, CountsCallsPerPoint) {
    // A thread of its own takes the signals, so the bits it never frees do not stay allocated in
    // the task that runs the other tests.
    std::thread([] {
        EXPECT_GE(AllocSignal(-1), 16);
        EXPECT_GE(AllocSignal(-1), 16);
        EXPECT_EQ(AllocSignal(-1), -1) << "the third call fails";
        EXPECT_GE(AllocSignal(-1), 16);
        EXPECT_EQ(CreateMsgPort(), nullptr) << "every call fails";
        EXPECT_EQ(CreateMsgPort(), nullptr);
    }).join();
}

TEST(FaultPlan, TraceLinesSurviveACrash) {
    // abort() ends the child without flushing stdio buffers, so the line can be found afterwards
    // only if trace() had already handed it to the system.
    int status = harness::runInChild([] {
        platform_fault::trace("before the crash %d", 7);
        std::abort();
        return 0;
    });
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_NE(readTrace().find("before the crash 7\n"), std::string::npos);
}
}
