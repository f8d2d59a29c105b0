// The routes of the industry modules: restaurant, pharmacy, salon, hotel, invoicing, hospital.
#include "core/api_runtime/route_table.h"
#include "core/api_runtime/route_table_fixed_answers.h"
#include "core/api_runtime/route_tables/route_tables.h"

namespace pos {
namespace {

using enum RouteGuard;

constexpr RouteRow kRoutes[] = {
    // Restaurant
    {"GET", "/api/restaurant/reports/food-cost", food_cost_report_route, none, nullptr, nullptr,
     kRestaurantRouter},
    {"GET", "/api/restaurant/reports/tips-by-method", tips_report_route, none, nullptr, nullptr,
     kRestaurantRouter},
    {"POST", "/api/tables/merge", table_merge_route, none, nullptr, nullptr, kRestaurantRouter},
    {"POST", "/api/tables/move", no_content_route, none, nullptr, nullptr, kRestaurantRouter},
    {"POST", "/api/tables/split", table_split_route, none, nullptr, nullptr, kRestaurantRouter},
    // Pharmacy
    {"GET", "/api/pharmacy/dashboard", not_ported},  // pharmacy_dashboard
    {"GET", "/api/pharmacy/patient-safety/{customerId}", not_ported},  // get_patient_safety_profile
    {"POST", "/api/pharmacy/patient-safety/{customerId}/allergies",
     not_ported},  // add_patient_allergy
    {"PUT", "/api/pharmacy/patient-safety/{customerId}/profile",
     not_ported},  // save_patient_safety_profile
    {"GET", "/api/pharmacy/reports/controlled-substances-log", empty_list_route},
    {"GET", "/api/pharmacy/reports/prescriptions-by-doctor", empty_list_route},
    {"GET", "/api/pharmacy/reports/sales-by-category", empty_list_route},
    {"POST", "/api/pharmacy/safety-check", not_ported},  // pharmacy_safety_check
    {"GET", "/api/pharmacy/substitutions", not_ported},  // list_drug_substitutions
    {"POST", "/api/prescriptions/{id}/attach-order", not_ported},  // attach_prescription_order
    // Salon and appointments
    {"GET", "/api/salon/calendar", not_ported},  // get_salon_calendar
    {"POST", "/api/salon/calendar/check-overlap", overlap_check_route},
    {"POST", "/api/salon/customer-packages/{id}/decrement", not_ported},  // redeem_package_session
    {"POST", "/api/salon/packages/{id}/purchase", not_ported},  // purchase_salon_package
    {"POST", "/api/salon/staff/schedules", not_ported, none,
     "salonStaffSchedules"},  // create_collection_record
    {"POST", "/api/salon/staff/time-off", not_ported, none,
     "salonStaffTimeOff"},  // create_collection_record
    // Hotel
    {"POST", "/api/hotel/folios/open", not_ported},  // open_hotel_folio
    {"POST", "/api/hotel/folios/{id}/charge", not_ported, none, "charges"},  // add_folio_entry
    {"POST", "/api/hotel/folios/{id}/payment", not_ported, none, "payments"},  // add_folio_entry
    {"GET", "/api/hotel/reservations/availability", not_ported},  // list_hotel_rooms
    {"POST", "/api/hotel/reservations/{id}/assign-room", not_ported},  // assign_reservation_room
    // Invoicing
    {"POST", "/api/invoices", not_ported},  // create_invoice
    {"POST", "/api/invoices/recurring", not_ported, none,
     "recurringInvoices"},  // create_collection_record
    {"POST", "/api/invoices/recurring/{id}/generate-now",
     not_ported},  // generate_recurring_invoice_now
    {"GET", "/api/invoices/reports/summary", not_ported},  // list_invoices_summary
    {"POST", "/api/invoices/{id}/mark-sent", not_ported, none, "invoices",
     "Sent"},  // write_collection_status
    {"POST", "/api/invoices/{id}/payments", not_ported},  // record_invoice_payment
    {"POST", "/api/invoices/{id}/void", not_ported, none, "invoices",
     "Voided"},  // write_collection_status
    {"GET", "/api/invoicing/dashboard/phase14", not_ported},  // invoicing_dashboard
    {"POST", "/api/invoicing/documents", not_ported, none,
     "invoicingDocuments"},  // create_collection_record
    {"POST", "/api/invoicing/documents/{id}/approve", not_ported, none, "invoicingDocuments",
     "approved"},  // write_collection_status
    {"POST", "/api/invoicing/documents/{id}/convert-to-invoice",
     not_ported},  // convert_invoicing_document
    {"POST", "/api/invoicing/documents/{id}/status", not_ported},  // set_invoicing_document_status
    {"GET", "/api/invoicing/reports/customer-statement/{customerId}",
     not_ported},  // customer_invoice_statement
    // Hospital
    {"GET", "/api/hospital/admissions", not_ported},  // list_hospital_admissions
    {"POST", "/api/hospital/admissions", not_ported},  // admit_patient
    {"POST", "/api/hospital/admissions/{id}/discharge", not_ported,
     manager},  // discharge_admission
    {"POST", "/api/hospital/billable-services", not_ported, none,
     "hospitalBillableServices"},  // create_collection_record
    {"GET", "/api/hospital/clinical-orders", not_ported},  // list_clinical_orders
    {"POST", "/api/hospital/clinical-orders", not_ported},  // create_clinical_order
    {"POST", "/api/hospital/clinical-tasks", not_ported, none,
     "hospitalClinicalTasks"},  // create_collection_record
    {"GET", "/api/hospital/dashboard", not_ported},  // hospital_dashboard
    {"POST", "/api/hospital/discharge-bills", not_ported, none,
     "hospitalDischargeBills"},  // create_collection_record
    {"GET", "/api/hospital/encounters", not_ported},  // list_hospital_encounters
    {"POST", "/api/hospital/encounters", not_ported},  // create_encounter
    {"GET", "/api/hospital/patients", not_ported},  // list_hospital_patients
    {"POST", "/api/hospital/patients", not_ported},  // create_hospital_patient
    {"GET", "/api/hospital/patients/{id}", not_ported},  // get_hospital_patient
    {"POST", "/api/hospital/payer-claims", not_ported, none,
     "hospitalPayerClaims"},  // create_collection_record
    {"POST", "/api/hospital/privacy-audits", not_ported, none,
     "hospitalPrivacyAudits"},  // create_collection_record
    {"POST", "/api/hospital/queue-tokens", not_ported, none,
     "hospitalQueueTokens"},  // create_collection_record
    {"POST", "/api/hospital/service-catalog", not_ported, none,
     "hospitalServiceCatalogItems"},  // create_collection_record
    {"GET", "/api/hospital/wards", not_ported},  // list_hospital_wards
    {"POST", "/api/hospital/wards", not_ported},  // create_hospital_ward
    {"GET", "/api/hospital/wards/{id}/beds", not_ported},  // list_ward_beds
    {"POST", "/api/hospital/wards/{id}/beds", not_ported},  // create_ward_bed
};

}  // namespace

std::span<const RouteRow> industry_module_routes() { return kRoutes; }

}  // namespace pos
