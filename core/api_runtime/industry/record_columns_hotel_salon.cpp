// The hotel and salon collections: rooms, room types, rate plans, reservations, housekeeping
// tasks and folios; appointments, service packages, the packages customers bought, and the staff's
// schedules and time off.
#include "core/api_runtime/industry/record_columns.h"

namespace pos {
namespace {

using enum ColumnRule;

constexpr Fallback kNow{FallbackKind::now};
constexpr Fallback kWriteTime{FallbackKind::operation_time};
constexpr Fallback kLocation{FallbackKind::default_location};
constexpr RecordColumn kCreatedAt{"created_at", {"createdAt"}, time, kNow};
constexpr RecordColumn kUpdatedAt{"updated_at", {"updatedAt"}, text_or_number, kWriteTime};
constexpr RecordColumn kIsActive{"is_active", {"isActive"}, flag, fixed("1")};
constexpr RecordColumn kLocationId{"location_id", {"locationId"}, text_or_number, kLocation};

constexpr RecordColumn kRooms[] = {
    kLocationId,
    {"room_type_id", {"roomTypeId"}, text},
    {"number", {"number", "roomNumber"}, text, fixed("")},
    {"floor", {"floor"}, number, fixed("0")},
    {"status", {"status"}, number, fixed("1")},
    kIsActive,
    kCreatedAt,
    kUpdatedAt,
};

constexpr RecordColumn kRoomTypes[] = {
    {"name", {"name"}, text, fixed("Room type")},
    {"description", {"description"}, text, fixed("")},
    {"base_rate", {"baseRate"}, amount, fixed("0")},
    {"max_occupancy", {"maxOccupancy"}, number, fixed("2")},
    kIsActive,
    kCreatedAt,
    kUpdatedAt,
};

constexpr RecordColumn kRatePlans[] = {
    {"name", {"name"}, text, fixed("Rate plan")},
    {"room_type_id", {"roomTypeId"}, text},
    {"price", {"price"}, amount, fixed("0")},
    {"meal_plan", {"mealPlan"}, number, fixed("1")},
    kIsActive,
    kCreatedAt,
    kUpdatedAt,
};

// The reservation number is the record's own; numbering new ones is the normaliser's work.
constexpr RecordColumn kReservations[] = {
    kLocationId,
    {"reservation_number", {"reservationNumber"}, text, fixed("")},
    {"guest_name", {"guestName"}, text, fixed("")},
    {"guest_email", {"guestEmail"}, text},
    {"guest_phone", {"guestPhone"}, text},
    {"room_id", {"roomId"}, text},
    {"room_type_id", {"roomTypeId"}, text},
    {"rate_plan_id", {"ratePlanId"}, text},
    {"check_in", {"checkIn"}, time, kNow},
    {"check_out", {"checkOut"}, time, kNow},
    {"status", {"status"}, number, fixed("2")},
    kCreatedAt,
    kUpdatedAt,
};

constexpr RecordColumn kHousekeeping[] = {
    {"room_id", {"roomId"}, text},
    kLocationId,
    {"from_status", {"fromStatus"}, number, fixed("0")},
    {"to_status", {"toStatus"}, number, fixed("1")},
    {"status", {"status"}, number, fixed("1")},
    {"task_type", {"taskType"}, number, fixed("1")},
    {"scheduled_for", {"scheduledFor"}, text_or_number},
    {"completed_at", {"completedAt"}, text_or_number},
    kCreatedAt,
    kUpdatedAt,
};

// The folio row alone: its charges and payments are rows of their own, untouched by a rewrite.
constexpr RecordColumn kFolios[] = {
    {"reservation_id", {"reservationId"}, text},
    kLocationId,
    {"opened_at", {"openedAt"}, time, kNow},
    {"closed_at", {"closedAt"}, text_or_number},
    {"status", {"status"}, number, fixed("1")},
    {"currency", {"currency"}, text, fixed("PKR")},
    {"total_charges", {"totalCharges"}, amount, fixed("0")},
    {"total_payments", {"totalPayments"}, amount, fixed("0")},
    // A guest who paid ahead holds a balance below 0.
    {"balance", {"balance"}, number, fixed("0")},
    kCreatedAt,
    kUpdatedAt,
};

// A record with only `startsAt` keeps it as its scheduled time too.
constexpr RecordColumn kAppointments[] = {
    kLocationId,
    {"customer_id", {"customerId"}, text},
    {"service_id", {"serviceId"}, text},
    {"staff_id", {"staffId"}, text},
    {"order_id", {"orderId"}, text},
    {"service_name", {"serviceName"}, text, fixed("Service")},
    {"service_price", {"servicePrice"}, amount, fixed("0")},
    {"duration_minutes", {"durationMinutes"}, number, fixed("60")},
    {"starts_at", {"startsAt"}, text_or_number},
    {"ends_at", {"endsAt"}, text_or_number},
    {"scheduled_at", {"scheduledAt", "startsAt"}, text_or_number, kNow},
    {"started_at", {"startedAt"}, text_or_number},
    {"completed_at", {"completedAt"}, text_or_number},
    {"status", {"status"}, number, fixed("1")},
    {"notes", {"notes"}, text},
    {"deposit", {"deposit"}, amount},
    {"customer_package_id", {"customerPackageId"}, text},
    kCreatedAt,
    {"created_by", {"createdBy"}, text},
    kUpdatedAt,
    {"updated_by", {"updatedBy"}, text},
};

constexpr RecordColumn kServicePackages[] = {
    {"name", {"name"}, text, fixed("Package")},
    {"description", {"description"}, text},
    {"price", {"price"}, amount, fixed("0")},
    {"session_count", {"sessionCount", "sessionsTotal", "sessions"}, number, fixed("1")},
    {"sessions_total", {"sessionsTotal"}, number},
    {"valid_days", {"validDays"}, number},
    kIsActive,
    kCreatedAt,
    kUpdatedAt,
};

constexpr RecordColumn kCustomerPackages[] = {
    {"customer_id", {"customerId"}, text},
    {"package_id", {"packageId"}, text},
    {"sessions_remaining", {"sessionsRemaining"}, number, fixed("0")},
    {"purchased_at", {"purchasedAt"}, time, kNow},
    {"expires_at", {"expiresAt"}, text_or_number},
    kCreatedAt,
};

// A schedule written without its hours keeps the salon's usual day.
constexpr RecordColumn kStaffSchedules[] = {
    {"staff_id", {"staffId"}, text, fixed("")},
    {"day_of_week", {"dayOfWeek"}, number, fixed("0")},
    {"start_time", {"startTime"}, text, fixed("09:00")},
    {"end_time", {"endTime"}, text, fixed("17:00")},
    kIsActive,
    kCreatedAt,
    {"created_by", {"createdBy"}, text},
    kUpdatedAt,
    {"updated_by", {"updatedBy"}, text},
};

// The staff member is a user of the till.
constexpr RecordColumn kStaffTimeOff[] = {
    {"user_id", {"staffId", "userId"}, text},
    {"starts_at", {"startsAt"}, time, kNow},
    {"ends_at", {"endsAt"}, time, kNow},
    {"reason", {"reason"}, text},
    kCreatedAt,
};

// Most of these tables are pointed at (reservations, folio entries, bought packages), so no
// record ever replaces another row through a second unique key.
constexpr RecordCollection kCollections[] = {
    {"hotelRooms", "rooms", kRooms},
    {"hotelRoomTypes", "room_types", kRoomTypes},
    {"hotelRatePlans", "rate_plans", kRatePlans},
    {"hotelReservations", "reservations", kReservations},
    {"hotelHousekeeping", "housekeeping_tasks", kHousekeeping},
    {"hotelFolios", "folios", kFolios},
    {"appointments", "appointments", kAppointments},
    {"salonPackages", "service_packages", kServicePackages},
    {"salonCustomerPackages", "customer_packages", kCustomerPackages},
    {"salonStaffSchedules", "staff_schedules", kStaffSchedules},
    {"salonStaffTimeOff", "staff_time_off", kStaffTimeOff},
};

}  // namespace

std::span<const RecordCollection> hotel_salon_record_collections() { return kCollections; }

}  // namespace pos
