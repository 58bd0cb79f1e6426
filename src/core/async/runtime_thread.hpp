#pragma once
// Whether the calling thread is a worker of an asynchronous runtime. Code that
// may block (waits on threads, blocking locks, blocking I/O) asks this before
// blocking; see runtime_guard.hpp.

namespace dikto::async {

// True on the worker threads of a live Runtime; false on every other thread,
// the runtime's blocking pool included.
bool is_runtime_thread();

}  // namespace dikto::async
