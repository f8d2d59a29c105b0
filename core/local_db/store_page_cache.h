#pragma once
// The page cache every store connection keeps its pages in: the store library's own, with one
// cost taken out. When a write splits a tree page, the library swaps two new pages' numbers
// through a page number past any real page, and its cache then believes it may hold pages beyond
// the store's end. At the end of the write it walks its whole table of pages to drop them, which
// on the shared connection's cache costs about a tenth of a millisecond per sale. This cache
// keeps its own bound on the page numbers it holds and passes that drop on only when a page may
// lie past the end.
#include <cstdint>

namespace pos {

// Installs the page cache for the whole process. Only before the store library's first use, so
// the executable's start calls it before any thread runs; answers false when the library is in
// use already (its own cache then stays, correct and slower).
bool install_store_page_cache();

// How many drops of the pages past a store's end were passed on to the library's cache since the
// install; a drop of every page (a cache reset, as after another connection's write) is not
// counted.
uint64_t store_page_cache_drops_passed_on();

}  // namespace pos
