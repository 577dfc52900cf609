// The process manager's calls for a background process it starts.
//
// A registered process calls OVsInit once at start; the descriptor it gets
// links it to the process manager and becomes readable when a command
// arrives, which OVsReceive then reads. OVsInitComplete tells the manager
// whether start-up succeeded (only the first call of a process counts);
// OVsDone leaves a last message before the process ends. A program started
// by hand, not by the manager, gets a successful OVsInit with descriptor -1,
// and its replies go nowhere.
#pragma once

// Replies of OVsInitComplete.
inline constexpr int kOVsInitReady = 1;
inline constexpr int kOVsInitFailed = 2;

// Commands OVsReceive hands back.
inline constexpr int kOVsCommandStop = 6;              // ovstop at the operator's request
inline constexpr int kOVsCommandDependencyFailed = 7;  // a process this one depends on failed

// 0 or more on success (*fd the link, -1 when not started by the manager);
// below 0 on failure.
int OVsInit(int* fd);
// Below 0 on failure.
int OVsInitComplete(int code, const char* text);
// Reads one command when fd is readable; below 0 when the link failed or was
// closed.
int OVsReceive(int* command);
// Below 0 on failure.
int OVsDone(const char* text);
