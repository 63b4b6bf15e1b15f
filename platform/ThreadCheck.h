#pragma once
// The window's thread must never wait on the network. The program marks that
// thread at start-up; the socket and FTP layers check, at every call that can
// block, that they are not on it. A violation goes to a handler: by default
// a debug build stops at once (so the fault is found where it happens) and a
// release build says so once on standard error. Tests install their own.

#include <functional>

namespace corvane {

// Marks the calling thread as the window's; a second call moves the mark.
void MarkWindowThread();
// Removes the mark (tests that mark a thread for a while).
void ClearWindowThread();
bool OnWindowThread();

// what: the blocking call, e.g. "DeviceLink::Exchange".
using ThreadViolationHandler = std::function<void(const char* what)>;
// Returns the handler that was in place; null restores the default.
ThreadViolationHandler SetThreadViolationHandler(ThreadViolationHandler handler);

// Called by the blocking calls themselves.
void CheckNotWindowThread(const char* what);

}  // namespace corvane
