// Kernel objects of the management station: named and unnamed events, named
// shared memory, waits and the tick count, with the calls and constants the
// suite's programs use.
//
// Named objects live in the station's run directory (station::RunDir()), one
// file per object, "kobj." followed by the name with every byte other than a
// letter, digit, '_' or '-' written as %XX (so no name can leave the
// directory or clash with another). Names are case-sensitive; "Global\" and
// "Local\" in front name the same object as the bare name (the station is one
// session). A name with a control character, or whose file name would be
// longer than 250 bytes, is refused with ERROR_INVALID_NAME. Events and
// shared memory share one namespace: creating or opening an object under the
// name of a live object of the other kind fails with ERROR_INVALID_HANDLE.
//
// A named object exists while some process holds a handle to it (or a mapped
// view of it). A process that ends, even by SIGKILL, lets go of its holds;
// the file it leaves behind counts as no object and is replaced by the next
// create. The last CloseHandle (or UnmapViewOfFile) removes the file.
//
// - An event is a FIFO that every holder keeps open for reading and writing:
//   a byte in the pipe is the signalled state, so a process can open a
//   name (O_WRONLY|O_NONBLOCK opens fail with ENXIO when nobody holds the
//   FIFO) and another process's poll() wakes on a set. Manual-reset events
//   are marked by the owner-execute bit of the FIFO.
// - Shared memory is a regular file mapped MAP_SHARED. Each holder keeps a
//   shared flock on it; nobody holds it when an exclusive flock can be had.
// - Create, open and last-close decisions are serialised by an exclusive
//   flock on run/kobj-lock, so two creators never both zero one object.
//
// Security descriptors are not kept: the run directory is private to the
// station's user, and every holder may open every object. Handles are not
// inherited by child processes (descriptors are close-on-exec), whatever
// bInheritHandle says.
//
// Every call sets the thread's last error on failure; the Create calls also
// on success (ERROR_SUCCESS, or ERROR_ALREADY_EXISTS when the named object
// was there already).
#pragma once

#include <cstddef>

#include "platform/base/windef.h"
#include "platform/kobj/handle.h"

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Views start at multiples of this, as on the original platform.
constexpr DWORD kAllocationGranularity = 65536;

constexpr DWORD STILL_ACTIVE = 259;
using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

constexpr DWORD ERROR_INVALID_ADDRESS = 487;
constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

// Creates an event, or opens the named one that exists (then manual_reset and
// initial_state are ignored and the last error is ERROR_ALREADY_EXISTS). A
// null or empty name gives an event of this process only. The handle has
// EVENT_ALL_ACCESS. nullptr on failure.
HANDLE CreateEventA(SECURITY_ATTRIBUTES* sa, BOOL manual_reset, BOOL initial_state, LPCSTR name);

// Opens a named event that some process holds. access decides what the
// handle may do: SYNCHRONIZE to wait on it, EVENT_MODIFY_STATE to set and
// reset it. nullptr with ERROR_FILE_NOT_FOUND when no process holds it.
HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);

// Signals the event. An auto-reset event then releases exactly one wait and
// is non-signalled again; setting a signalled event changes nothing (two sets
// before a wait release one wait). A manual-reset event stays signalled,
// releasing every wait, until ResetEvent. FALSE with ERROR_ACCESS_DENIED on a
// handle without EVENT_MODIFY_STATE.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits until an event is signalled (consuming the signal of an auto-reset
// event) or ms milliseconds pass; 0 only looks, INFINITE never gives up.
// WAIT_OBJECT_0 + the index of the first signalled handle in the array,
// WAIT_TIMEOUT, or WAIT_FAILED with the reason in the last error: a handle
// that cannot be waited on (ERROR_INVALID_HANDLE: not open, or not an event
// or other kobj::WaitableObject) or lacks SYNCHRONIZE, a count of 0 or above
// MAXIMUM_WAIT_OBJECTS, a handle given twice, or wait_all TRUE (not
// supported: ERROR_NOT_SUPPORTED).
DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD ms);

// A descriptor that polls readable while the event may be signalled, for
// loops that wait on events and sockets together; the wait calls decide
// (another waiter may take the signal first). Owned by the handle: valid
// until it is closed. -1 for a handle that is no event or lacks SYNCHRONIZE.
int GetEventPollFd(HANDLE event);

// Creates shared memory of size_high:size_low bytes (zero-filled), or opens
// the named one that exists (its own size kept; last error
// ERROR_ALREADY_EXISTS). Only memory backed by the paging file is offered:
// file must be INVALID_HANDLE_VALUE (else ERROR_NOT_SUPPORTED). protect is
// PAGE_READWRITE, or PAGE_READONLY for a handle that maps read-only views
// only. A null or empty name gives memory of this process only.
HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES* sa, DWORD protect, DWORD size_high, DWORD size_low,
                          LPCSTR name);

// Opens named shared memory that some process holds; FILE_MAP_READ gives a
// handle for read-only views, FILE_MAP_WRITE or FILE_MAP_ALL_ACCESS one for
// views of either kind. nullptr with ERROR_FILE_NOT_FOUND when no process
// holds it.
HANDLE OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name);

// Maps bytes of the memory from offset_high:offset_low (a multiple of
// kAllocationGranularity, else ERROR_MAPPED_ALIGNMENT); bytes 0 maps to the
// end. FILE_MAP_WRITE (or FILE_MAP_ALL_ACCESS) gives a read-write view,
// FILE_MAP_READ a read-only one, where a write is an access violation
// (SIGSEGV). A view beyond the end, or one the handle's access does not
// allow, fails with ERROR_ACCESS_DENIED. The view keeps the memory alive
// after its handle is closed, until UnmapViewOfFile.
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, std::size_t bytes);

// Unmaps a view by the address MapViewOfFile returned; FALSE with
// ERROR_INVALID_ADDRESS for any other address.
BOOL UnmapViewOfFile(const void* view);

// Milliseconds since the system started (CLOCK_MONOTONIC), as a 32-bit
// count that wraps to 0 after about 49.7 days.
DWORD GetTickCount();

// Starts start(parameter) on a new thread and returns a handle that is
// signalled once the routine has returned (and stays so), to wait on with
// the wait calls. Closing the handle does not stop the thread. stack_size is
// not used; flags must be 0 (no suspended start). nullptr on failure.
HANDLE CreateThread(SECURITY_ATTRIBUTES* sa, std::size_t stack_size, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD flags, DWORD* thread_id);

// The routine's result once it has returned, STILL_ACTIVE before.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code);
