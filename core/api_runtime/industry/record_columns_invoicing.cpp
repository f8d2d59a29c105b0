// The invoicing collections: invoices, recurring invoice templates and invoicing documents, each
// written with its items or lines by a writer of its own.
#include "core/api_runtime/industry/invoices.h"
#include "core/api_runtime/industry/invoicing_documents.h"
#include "core/api_runtime/industry/record_columns.h"
#include "core/api_runtime/industry/recurring_invoices.h"

namespace pos {
namespace {

using enum WholeRowForm;

constexpr RecordCollection kCollections[] = {
    {"invoices", "invoices", {}, refusing, nullptr, upsert_invoice},
    {"recurringInvoices", "recurring_invoice_templates", {}, refusing, nullptr,
     upsert_recurring_invoice_template},
    {"invoicingDocuments", "invoicing_documents", {}, refusing, nullptr,
     upsert_invoicing_document},
};

}  // namespace

std::span<const RecordCollection> invoicing_record_collections() { return kCollections; }

}  // namespace pos
