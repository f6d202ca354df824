#pragma once
// Memory that a burst of requests or of photo work freed goes back to the system. Each connection
// has a thread of its own and glibc gives threads arenas of their own (up to eight per core), so
// freed image buffers would stay in dozens of arenas for the life of the process.

namespace app {

// At start, before any thread: a few arenas for every thread, and large buffers (decoded
// images, rendered files) mapped on their own so that freeing one returns it.
void BoundAllocatorArenas();

// Hands free memory kept by the allocator back to the system; called as connections end, it
// works at most once every few seconds.
void ReturnFreedMemory();

}  // namespace app
