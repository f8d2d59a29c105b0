#pragma once
// The store pages every sale reads whatever it sells: the catalog index its lines are priced
// from. A till that starts again on its store reads them into the shared connection's page cache
// before the first sales need them, so a sale of a product not yet sold since the start pays no
// page read and decryption for it.
#include <cstdint>
#include <filesystem>
#include <functional>

namespace pos {

// Reads the sale's catalog index of `store_file` in turns of a few thousand entries on the shared
// connection, asking `stop` before each turn; ends at the index's end, at the first failure (a
// store without the index has nothing to warm) or once it has read a quarter of the page cache.
// Answers how many entries it read.
int64_t warm_sale_pages(const std::filesystem::path& store_file, const std::function<bool()>& stop);

}  // namespace pos
