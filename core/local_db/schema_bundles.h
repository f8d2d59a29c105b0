#pragma once
// The relational layout of a store: one SQL bundle per industry, assembled from the SQL files
// compiled into the program, and the procedure that lays it onto a store connection.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pos {

// The bundle of an industry code: 0 (onboarding) gives the empty text, 2 to 7 their own bundle,
// any other code the retail one.
std::string schema_bundle_for_industry(int64_t industry_code);

// The files of that bundle, in the order they are concatenated ("platform/identity.sql", ...).
std::vector<std::string> schema_bundle_files(int64_t industry_code);

// Whether that bundle creates a table of this name (compared without case, quotes allowed).
bool schema_bundle_defines_table(int64_t industry_code, std::string_view table);

// An embedded SQL file by its path under the schema folder; empty when there is none.
std::string_view schema_file_text(std::string_view path);

// Drops "--> statement-breakpoint" markers and makes backquoted CREATE TABLE / CREATE [UNIQUE]
// INDEX statements idempotent (IF NOT EXISTS); other text is left as it is.
std::string normalize_bundle_sql(std::string_view text);

enum class SchemaApplication { full, short_form };

// Lays the schema onto an open store connection (the caller holds the connection use).
// The full form runs in one immediate in_transaction: the pre-bundle column additions, the
// normalised bundle, the store's own scripts and the migration runner, rolled back as a whole on
// the first failure. The short form runs only the store's own scripts and the runner, with no
// transaction of its own.
Status apply_store_schema(sqlite3* db, std::string_view bundle, SchemaApplication form);

}  // namespace pos
