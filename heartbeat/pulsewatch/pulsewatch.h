// PulseWatch, the heartbeat monitor library the receiver links: its exports.
//
// One monitor per process. It logs to "PulseWatch.log" in the station's
// temporary directory and keeps its nodes in Nodes.lst in the Windows
// directory. Its heartbeat events go through the forwarding channel to
// TrapRelay. The program that links it provides the kernel-object layer and
// the decoder's string table (it exports both).
#pragma once

#include "common/pettrap/pet_trap.h"
#include "platform/base/windef.h"

extern "C" {

// Opens the log, loads the node list, reads the settings, starts the refresh
// thread and the presence checker. Returns the presence checker's thread
// handle (signalled when it ends), or INVALID_HANDLE_VALUE when it could not
// be started. A second call while running changes nothing and returns the
// same handle.
HANDLE InitPulseWatch();

// Stops the presence checker and the refresh thread, saves the node list,
// frees the nodes and closes the log.
void ClearPulseWatch();

// Takes a heartbeat or presence trap; the caller keeps the trap. Returns 1
// (the trap has been dealt with); 0 only when the monitor is not running.
int CheckForEntityPresence(sentravo::PetTrap* trap);

// Reads every node's heartbeat interval from its card again. Returns the
// number of nodes (0 when the monitor is not running).
int Refresh();

// Reads one node's heartbeat interval from its card again.
void UpdateTimeInterval(const char* name);

// Time between two presence checks in milliseconds, never below 300000;
// kept in the registry when its key exists. Returns 0.
DWORD SetPollInterval(DWORD milliseconds);

// Missed intervals tolerated; stored as retries + 1. Returns 0.
DWORD SetNumRetries(DWORD retries);

// Removes the first node of that name. Returns 1, or 0 when there was none.
int DeleteNode(const char* name);
}
