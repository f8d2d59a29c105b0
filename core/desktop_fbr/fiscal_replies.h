#pragma once
// Reading an authority's reply, whatever its shape, and the texts the fiscal log carries. A reply
// of an unexpected shape never raises an error here: the readers give nothing or false.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/json_fields.h"
#include "core/desktop_fbr/fiscal_config.h"
#include "core/desktop_fbr/fiscal_invoice_payload.h"

namespace pos {

// The first of `keys` present in the object decides, even when its value is unusable: a text as
// it is, a boolean "true"/"false", a number as its shortest text (12.0 gives "12"); null, an array
// or an object give nothing, as does a reply that is not an object.
std::optional<std::string> first_reply_text(const Json& reply, std::initializer_list<std::string_view> keys);

// `Code` (exact case) is the integer 100 or a text that is "100" after trimming.
bool reply_code_is_100(const Json& reply);

// Nothing without a text; else whether the trimmed text is "ok" or "success" in any ASCII case.
std::optional<bool> fiscal_status_ok(const std::optional<std::string_view>& status);

// The trimmed text between the first "<tag>" and the first "</tag>" after it; nothing when either
// is missing. The tag is matched literally (a tag with attributes does not match).
std::optional<std::string> xml_tag_text(std::string_view text, std::string_view tag);

// "HTTP <status>" for a blank body, else "HTTP <status>: " and the fault page's am:description
// (or am:message), or the body's first 300 characters.
std::string http_error_text(uint16_t status, std::string_view body);

// The text unchanged up to `max_chars` characters; else its first `max_chars` characters and
// "…(+N chars)" with the number cut off.
std::string abbreviate_chars(std::string_view text, size_t max_chars);

// The INFO line written before every post. The payload goes as its record text (the KPRA key
// masked) and the token only as its presence and length.
void log_submit_request(const std::optional<std::filesystem::path>& base, std::string_view order_id,
                        std::string_view url, const FiscalSubmissionConfig& config,
                        const FiscalInvoicePayload& payload);

}  // namespace pos
