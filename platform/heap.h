#pragma once
// The process heap. The allocator keeps what bulk work freed (a large search, a report, a sync
// pass) for reuse, in every arena a busy thread used, until it is told to hand it back.

namespace pos::platform {

// Hands the free pages of every arena back to the system; true when there were any.
bool return_free_heap();

}  // namespace pos::platform
