// Handles of the station's platform objects. Every layer that hands out
// HANDLEs derives its object kind from KernelObject and enters each object in
// this process's handle table with RegisterHandle; CloseHandle then frees any
// kind. A handle value is an entry of that table, never a pointer: a value
// this process did not hand out (nullptr, INVALID_HANDLE_VALUE, garbage, a
// handle already closed) is refused with ERROR_INVALID_HANDLE.
#pragma once

#include <memory>

#include "platform/base/windef.h"

namespace kobj {

// One object that handles name. It lives while any handle to it is open or
// any other holder shares it (a wait in progress, a mapped view); its
// destructor gives back what it holds, so a kind's last-close behaviour
// belongs there. Destructors must not throw.
class KernelObject {
 public:
  virtual ~KernelObject();
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

 protected:
  KernelObject() = default;
};

// A kind that WaitForSingleObject and WaitForMultipleObjects can wait on
// (events here; a later layer may add its own).
class WaitableObject : public KernelObject {
 public:
  // A descriptor that polls readable when the object may be signalled; owned
  // by the object.
  virtual int PollFd() const = 0;
  // Whether this handle was opened with the right to wait (SYNCHRONIZE).
  virtual bool MayWait() const { return true; }
  // One attempt at a wait, not blocking: *satisfied when the object was
  // signalled (and whatever a satisfied wait consumes is consumed). False
  // with errno set when the system fails.
  virtual bool TryWait(bool* satisfied) = 0;
};

// Enters the object in the table and returns its new handle: never nullptr
// nor INVALID_HANDLE_VALUE, and a value once closed is not handed out again
// in this process.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);

// The object a handle names; empty, with ERROR_INVALID_HANDLE set, when the
// handle is not open in this process.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// As LookupHandle, and also empty with ERROR_INVALID_HANDLE when the object is
// of another kind.
template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  auto object = LookupHandle(handle);
  if (!object) return nullptr;
  auto typed = std::dynamic_pointer_cast<T>(object);
  if (!typed) SetLastError(ERROR_INVALID_HANDLE);
  return typed;
}

// Takes the handle out of the table and returns its object (empty, with
// ERROR_INVALID_HANDLE set, when it was not open). The object is freed when
// the caller lets go of it, unless something else still holds it.
std::shared_ptr<KernelObject> UnregisterHandle(HANDLE handle);

}  // namespace kobj

// Closes a handle of any kind. FALSE with ERROR_INVALID_HANDLE when it is not
// an open handle of this process.
BOOL CloseHandle(HANDLE handle);
