#pragma once
// The queue of messages to customers (SMS, e-mail, WhatsApp, in-app) behind the marketing-consent
// gate. The till only queues and records what a sender reports: nothing here sends a message.
#include <filesystem>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// Whether the customer may be sent marketing on the channel: always on "in-app"; otherwise only
// when its stored marketing consent for exactly that channel is "opted-in". A failed read counts
// as no consent. Ids and channels are compared exactly; any tenant's consent counts.
bool check_marketing_consent(const std::filesystem::path& scope_dir,
                             const std::string& customer_id, const std::string& channel);

// POST /api/notifications/outbound: the body as a notification record under a new id, "queued"
// unless the body's status is a text. 201 with the record; 422 "notification_consent_missing"
// when its customer has not opted in on the channel.
ApiResponse enqueue_outbound_notification(const ApiState& state, const ApiRequest& request,
                                          const RouteArgs& args);
// GET /api/notifications/outbound?customerId=&status=&limit=: newest first, by customer (which
// wins) or by status, 100 unless `limit` says otherwise.
ApiResponse list_outbound_notifications(const ApiState& state, const ApiRequest& request,
                                        const RouteArgs& args);
// POST /api/notifications/outbound/{id}/status {status, deadLetterReason}: "sent" stamps the send
// time, "failed" and "dead-letter" the failure time; the reason is replaced every time. 200 with
// the row, or {id, status} when there is none.
ApiResponse update_notification_status(const ApiState& state, const ApiRequest& request,
                                       const RouteArgs& args);
// POST /api/appointments/{id}/reminder/notify {channel, destination}: queues "Appointment
// reminder" for the appointment's customer. 202 {notification, status: "queued"}; 404
// {"error":"Appointment not found"}.
ApiResponse enqueue_appointment_reminder(const ApiState& state, const ApiRequest& request,
                                         const RouteArgs& args);

}  // namespace pos
