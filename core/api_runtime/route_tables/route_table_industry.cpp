// The routes of the industry modules: restaurant, pharmacy, salon, hotel, invoicing, hospital.
#include "core/api_runtime/route_table.h"
#include "core/api_runtime/route_table_fixed_answers.h"
#include "core/api_runtime/route_tables/route_tables.h"

namespace pos {
namespace {

using enum RouteGuard;

constexpr RouteRow kRoutes[] = {
    // Restaurant
    {"GET", "/api/modifiers/for-product/{productId}", not_ported},  // list_modifiers_for_products
    {"POST", "/api/modifiers/for-products", not_ported},  // modifier_groups_for_products
    {"GET", "/api/modifiers/for-products/{productId}", not_ported},  // list_modifiers_for_products
    {"DELETE", "/api/modifiers/groups/{id}/modifiers/{modifierId}", not_ported},  // delete_modifier
    {"POST", "/api/restaurant/floor-areas", not_ported, manager, "floorAreas", nullptr,
     kRestaurantRouter},  // create_collection_record
    {"PATCH", "/api/restaurant/floor-areas/{id}", not_ported, manager, "floorAreas", nullptr,
     kRestaurantRouter | kNoSyncWake},  // update_collection_record
    {"GET", "/api/restaurant/menu-boards", not_ported},  // list_menu_boards
    {"POST", "/api/restaurant/menu-boards", not_ported},  // create_menu_board
    {"GET", "/api/restaurant/menu-boards/{id}", not_ported},  // get_menu_board
    {"PUT", "/api/restaurant/menu-boards/{id}", not_ported},  // update_menu_board
    {"DELETE", "/api/restaurant/menu-boards/{id}", not_ported},  // delete_menu_board
    {"POST", "/api/restaurant/menu-boards/{id}/activate", not_ported},  // activate_menu_board
    {"GET", "/api/restaurant/reports/food-cost", food_cost_report_route, none, nullptr, nullptr,
     kRestaurantRouter},
    {"GET", "/api/restaurant/reports/tips-by-method", tips_report_route, none, nullptr, nullptr,
     kRestaurantRouter},
    {"POST", "/api/tables", not_ported, none, "tables", nullptr,
     kRestaurantRouter},  // create_collection_record
    {"POST", "/api/tables/merge", table_merge_route, none, nullptr, nullptr, kRestaurantRouter},
    {"POST", "/api/tables/move", no_content_route, none, nullptr, nullptr, kRestaurantRouter},
    {"POST", "/api/tables/split", table_split_route, none, nullptr, nullptr, kRestaurantRouter},
    {"PATCH", "/api/tables/{id}/layout", not_ported, manager,
     "tables"},  // update_collection_record
    {"PATCH", "/api/tables/{id}/status", not_ported, none,
     "tables"},  // set_collection_record_status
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
