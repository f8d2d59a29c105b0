#pragma once
// The JSON vocabulary of the whole till. Store documents, wire bodies and typed records all use
// these two names, so a layer never needs the HTTP layer to speak JSON.
#include <nlohmann/json.hpp>

namespace pos {

using Json = nlohmann::json;                 // objects keep members sorted by key
using OrderedJson = nlohmann::ordered_json;  // typed records keep their declared order

}  // namespace pos
