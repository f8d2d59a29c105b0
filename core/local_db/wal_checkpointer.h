#pragma once
// Write-ahead-log checkpoints beside the requests. Store connections never checkpoint inside a
// COMMIT (their automatic checkpoint is off); instead one background thread folds each open
// store's log back into its file, on a connection of its own, when the till has been idle for a
// moment or the log has grown large. A passive checkpoint never waits for, nor blocks, a writer.
// The same quiet moment hands the heap that the busy spell freed back to the system.
#include <filesystem>
#include <string>

#include "core/base/result.h"

namespace pos {

// Starts checkpointing the store (the thread starts with the first store). Called by the
// connection registry when it opens the store's shared connection.
void watch_store_checkpoints(const std::string& store_key, const std::filesystem::path& store_file);
// Stops checkpointing the store and closes the checkpoint connection, before its files are
// replaced or deleted.
void forget_store_checkpoints(const std::string& store_key);
// Marks the end of a store call; idleness is measured from the last one.
void note_store_use();

// One passive checkpoint of every watched store now, whatever the log's size and however recent
// the last store call; the first failure's text.
Status checkpoint_stores_now();

}  // namespace pos
