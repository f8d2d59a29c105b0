#pragma once
// The process heap. The allocator keeps what bulk work freed (a large search, a report, a sync
// pass) for reuse, in every arena a busy thread used, until it is told to hand it back.

namespace pos::platform {

// Hands the free pages of every arena back to the system; true when there were any.
bool return_free_heap();

// Has every thread allocate from one arena. By default each busy thread gets an arena of its own,
// and a report that one request thread runs after another leaves its freed pages (the scan
// connection's page cache among them) in each of their arenas: several times the memory in use,
// until the next quiet moment. Called once, before any thread starts.
void share_one_heap_arena();

}  // namespace pos::platform
