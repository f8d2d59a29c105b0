/*
 * Has glibc trim its heap with no slack kept on top.
 */
#include "platform/heap.h"

#include <malloc.h>

namespace pos::platform {

bool return_free_heap() { return malloc_trim(0) == 1; }

}  // namespace pos::platform
