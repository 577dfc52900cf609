// The process manager's calls for a background process it starts.
//
// A registered process calls OVsInit once at start; the descriptor it gets
// links it to the process manager (ovspmd) and becomes readable when a
// command arrives, which OVsReceive then reads. OVsInitComplete tells the
// manager whether start-up succeeded (only the first call of a process
// counts: the manager ignores later ones); OVsDone leaves a last message
// before the process ends, which ovstatus shows afterwards. A program
// started by hand, not by the manager (no link in its environment), gets a
// successful OVsInit with descriptor -1, and its replies go nowhere and
// succeed. How the link is handed over is in platform/console/spm/link.h.
//
// The calls may be made from any thread; they share one link per process.
#pragma once

// Replies of OVsInitComplete.
inline constexpr int kOVsInitReady = 1;
inline constexpr int kOVsInitFailed = 2;

// Commands OVsReceive hands back.
inline constexpr int kOVsCommandStop = 6;              // ovstop at the operator's request
inline constexpr int kOVsCommandDependencyFailed = 7;  // a process this one depends on failed

// 0 or more on success (*fd the link, -1 when not started by the manager);
// below 0 on failure (fd null, or the environment names a link that is not
// an open socket of the manager's kind). Calling it again gives the same
// descriptor.
int OVsInit(int* fd);
// code kOVsInitReady or kOVsInitFailed; text may be null (no text). Below 0
// on failure: OVsInit not called first, another code, or the manager gone.
int OVsInitComplete(int code, const char* text);
// Reads one command when fd is readable (waits for one otherwise); below 0
// when there is no link, the link failed or was closed, or what came is no
// command.
int OVsReceive(int* command);
// Below 0 on failure (OVsInit not called first, or the manager gone).
int OVsDone(const char* text);
