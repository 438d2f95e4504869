// The fault plan and the call trace of the test build.
//
// Only `tumbra_platform_testing` (compiled with TUMBRA_FAULT_PLAN) reads the
// plan; in the shipped build both calls compile to nothing, so the shipped
// programs have no such switch.
//
//   TUMBRA_FAULTS="point[@n][,point[@n]...]"  makes the n-th call (default:
//       every call) at a fault point fail. Points are named after the call,
//       with the argument that tells calls apart where it matters:
//       "OpenLibrary:cybergraphics.library", "AllocBitMap", "OpenWindowTagList",
//       "AllocSignal@2", "CreateMsgPort@3", "OpenDevice:timer.device",
//       "tglCreateContext", "tglAttachBitMap", "LockPubScreen", ...
//   TUMBRA_DELAYS="point=ms[,point=ms...]"  makes every call at a delay
//       point take that many milliseconds longer, e.g. "tglFinish=200" for
//       a frame slower than a tick of the frame timer.
//   TUMBRA_TRACE=FILE  appends one line per traced platform call to FILE, e.g.
//       "CloseLibrary datatypes.library", "CloseWindow", "FreeBitMap".
#pragma once

namespace platform_fault {
bool fails(const char* point);                        // counts the call, true when planned to fail
bool fails(const char* point, const char* argument);  // point ":" argument
void delay(const char* point);                        // sleeps as the plan says
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
}

#ifdef TUMBRA_FAULT_PLAN
#define PLATFORM_FAILS(...) (platform_fault::fails(__VA_ARGS__))
#define PLATFORM_DELAY(point) (platform_fault::delay(point))
#define PLATFORM_TRACE(...) (platform_fault::trace(__VA_ARGS__))
#else
#define PLATFORM_FAILS(...) (false)
#define PLATFORM_DELAY(point) ((void)0)
#define PLATFORM_TRACE(...) ((void)0)
#endif
