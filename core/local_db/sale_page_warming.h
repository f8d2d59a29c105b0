#pragma once
// The store pages a sale at the counter reads whatever it sells: the catalog index its lines are
// priced from, the barcode and SKU indexes a scan looks up, and the catalog rows a look-up answers.
// A till that starts again on its store reads them into the shared connection's page cache before
// the first sales and scans need them, so a product not yet sold or scanned since the start costs
// no page read and decryption.
#include <cstdint>
#include <filesystem>
#include <functional>

namespace pos {

// Reads those indexes and rows of `store_file`, each in its own order and in turns of a few
// thousand entries on the shared connection, asking `stop` before each turn. Each read ends at its
// end or at its first failure (a store without an index has nothing of it to warm); all end once
// they have filled a quarter of the page cache. Answers how many entries were read.
int64_t warm_sale_pages(const std::filesystem::path& store_file, const std::function<bool()>& stop);

}  // namespace pos
