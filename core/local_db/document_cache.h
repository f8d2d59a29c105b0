#pragma once
// The process-wide cache of documents as last read or written.
#include <string>

namespace pos {

// Drops every cached document of the store named by `store_key`.
void forget_store_documents(const std::string& store_key);

}  // namespace pos
