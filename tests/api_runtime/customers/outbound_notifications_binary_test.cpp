// The outbound notification queue and its consent gate in the till executable: enqueue, list and
// status on a retail till, appointment reminders on a salon till, the owner signed in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api_runtime/customers/customer_till.h"

namespace pos {
namespace {

using testing_support::error_of;
using testing_support::json_of;
using testing_support::OnboardedTill;
using testing_support::store_rows;
using testing_support::run;
using testing_support::seed_customers;
using testing_support::TestResponse;

// Counts the whole queue, whoever the customer is, so tests compare it before and after a request
// or know what they have queued so far.
size_t queued(const OnboardedTill& till) {
  return store_rows(till, "SELECT id FROM outbound_notifications").size();
}

// C's only consent: none, or one of `status` for the channel and purpose.
void consent(const OnboardedTill& till, const std::string& channel, const std::string& status,
             const std::string& purpose = "marketing") {
  // Clears earlier consents for every channel and purpose first, so a case cannot pass on an
  // opt-in left over from the one before.
  run(till, "DELETE FROM customer_consents WHERE customer_id = 'C'");
  if (status.empty()) return;
  // Goes through the route, so odd values such as "unknown" or "Opted-In" must be accepted here
  // with 200 and are judged later, when a message is queued. A failed ASSERT leaves just this
  // helper; the calling test carries on.
  ASSERT_EQ(till.send("POST", "/api/customers/C/consents",
                      Json{{"channel", channel}, {"status", status}, {"purpose", purpose}}.dump())
                .status,
            200u);
}

// Runs the consent table first, then checks the defaults and what is stored for messages that need
// no consent.
TEST(OutboundNotifications, OnlyAnOptedInMarketingConsentLetsAMessageQueue) {
  OnboardedTill till(1);
  ASSERT_TRUE(till.ready());
  seed_customers(till);
  struct Case {
    const char* channel;  // as sent
    const char* status;   // C's one consent, on the channel's lower-case form; "" for none
    const char* purpose;
    bool queues;
  };
  // The gate wants the exact status "opted-in" for the marketing purpose: "Opted-In" and a service
  // consent do not count. in-app skips the gate and queues even after an opt-out. "SMS" is refused
  // although an sms opt-in exists, so the channel is not lower-cased to find it.
  const Case cases[] = {
      {"sms", "", "marketing", false},          {"sms", "opted-in", "marketing", true},
      {"sms", "opted-out", "marketing", false}, {"sms", "unknown", "marketing", false},
      {"sms", "Opted-In", "marketing", false},  {"sms", "opted-in", "service", false},
      {"email", "opted-in", "marketing", true}, {"email", "opted-out", "marketing", false},
      {"whatsapp", "", "marketing", false},     {"whatsapp", "opted-in", "marketing", true},
      {"in-app", "", "marketing", true},        {"in-app", "opted-out", "marketing", true},
      {"SMS", "opted-in", "marketing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.channel) + " " + c.status + " " + c.purpose);
    // Stores the consent under "sms" for the capitals case, so its refusal comes from the spelling
    // of the channel and not from a missing consent.
    consent(till, std::string(c.channel) == "SMS" ? "sms" : c.channel, c.status, c.purpose);
    // Read anew for each case, since messages queued by earlier cases stay in the table.
    size_t before = queued(till);
    TestResponse answer = till.send("POST", "/api/notifications/outbound",
                                    Json{{"customerId", "C"}, {"channel", c.channel}, {"body", "hi"}}.dump());
    if (c.queues) {
      ASSERT_EQ(answer.status, 201u) << answer.body;
      EXPECT_EQ(json_of(answer)["status"], "queued");
      EXPECT_EQ(queued(till), before + 1);
    } else {
      EXPECT_EQ(answer.status, 422u) << answer.body;
      EXPECT_EQ(error_of(answer), "notification_consent_missing");
      // The message names the channel as it was sent, so the capitals case expects "SMS consent is
      // not opted in for this customer".
      EXPECT_EQ(json_of(answer)["message"],
                std::string(c.channel) + " consent is not opted in for this customer");
      EXPECT_EQ(queued(till), before);
    }
  }

  // Removes the sms opt-in left by the last case. The empty status makes the helper return after
  // the delete, so the channel is not used.
  consent(till, "", "");
  // No channel is sent, so the message must become in-app and pass without consent. A numeric
  // status is replaced by "queued", and the sent id is ignored in favour of a generated one.
  TestResponse bare = till.send("POST", "/api/notifications/outbound",
                                R"({"customerId":"C","body":"x","status":7,"id":"mine"})");
  ASSERT_EQ(bare.status, 201u) << bare.body;
  Json record = json_of(bare);
  EXPECT_NE(record["id"], "mine");
  EXPECT_EQ(record["status"], "queued");
  Json row = store_rows(till, "SELECT channel, status, priority, metadata_json FROM outbound_notifications "
                        "WHERE id = ?1", {record["id"]});
  EXPECT_EQ(row, Json::array({{{"channel", "in-app"}, {"status", "queued"}, {"priority", 5},
                               {"metadataJson", "{}"}}}));
  // Without a customerId an sms needs no consent, and a text status such as "sending" is kept. The
  // metadata is stored with sorted keys, so b, a comes back as a, b.
  TestResponse sending = till.send("POST", "/api/notifications/outbound",
                                   R"({"channel":"sms","status":"sending","metadata":{"b":1,"a":[2]}})");
  ASSERT_EQ(sending.status, 201u) << sending.body;
  EXPECT_EQ(store_rows(till, "SELECT status, metadata_json FROM outbound_notifications WHERE id = ?1",
                 {json_of(sending)["id"]}),
            Json::array({{{"status", "sending"}, {"metadataJson", R"({"a":[2],"b":1})"}}}));
  TestResponse broken = till.send("POST", "/api/notifications/outbound", "{");
  EXPECT_EQ(broken.status, 400u);
  EXPECT_EQ(error_of(broken), "invalid_json");
}

// Listing comes first and the status changes after it, because changing n-1 would disturb the
// seeded mix of sent and queued rows.
TEST(OutboundNotifications, TheQueueIsListedNewestFirstAndFollowsItsSender) {
  OnboardedTill till(1);
  ASSERT_TRUE(till.ready());
  seed_customers(till);
  // 105 rows are five more than the default limit of 100. Every third belongs to C, which makes
  // 35, and even numbers are sent while odd ones are queued. created_at is 0 throughout, so the
  // order has to follow insertion.
  run(till, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 105) "
            "INSERT INTO outbound_notifications (id, tenant_id, customer_id, channel, body, "
            "status, created_at) SELECT 'n-' || i, '" + till.tenant_id() + "', "
            "CASE WHEN i % 3 = 0 THEN 'C' ELSE NULL END, 'in-app', 'b', "
            "CASE WHEN i % 2 = 0 THEN 'sent' ELSE 'queued' END, 0 FROM n");

  // status=zzz matches no row, yet C's 35 rows come back: the status does not narrow this list.
  // n-105 is queued and n-102 is sent, so both kinds appear.
  Json mine = json_of(till.send("GET", "/api/notifications/outbound?customerId=C&status=zzz"));
  ASSERT_EQ(mine.size(), 35u);
  EXPECT_EQ(mine[0]["id"], "n-105");
  EXPECT_EQ(mine[1]["id"], "n-102");
  // The highest even number is 104, and 104 is not a multiple of 3, so this row has no customer
  // and customerId must be an explicit null.
  Json sent = json_of(till.send("GET", "/api/notifications/outbound?status=sent&limit=3"));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["id"], "n-104");
  EXPECT_EQ(sent[0]["customerId"], nullptr);
  struct Limit {
    const char* query;
    size_t rows;
  };
  // Zero is honoured and "+5" (%2B5) reads as 5, while a word, a negative and a number beyond 64
  // bits fall back to 100. The largest unsigned 64-bit value is accepted and returns the 105 rows.
  for (const Limit& limit : {Limit{"", 100}, Limit{"?limit=abc", 100}, Limit{"?limit=0", 0},
                             Limit{"?limit=%2B5", 5}, Limit{"?limit=-5", 100},
                             Limit{"?limit=99999999999999999999", 100},
                             Limit{"?limit=18446744073709551615", 105}}) {
    SCOPED_TRACE(limit.query);
    TestResponse listed = till.send("GET", std::string("/api/notifications/outbound") + limit.query);
    ASSERT_EQ(listed.status, 200u) << listed.body;
    EXPECT_EQ(json_of(listed).size(), limit.rows);
  }

  // n-1 is odd, so it starts as queued without times. The three changes below build on one another
  // and cannot be reordered.
  const std::string status = "/api/notifications/outbound/n-1/status";
  Json after_sent = json_of(till.send("POST", status, R"({"status":" sent "})"));
  EXPECT_EQ(after_sent["status"], "sent");
  // Must be a real time before the later comparisons: if sentAt were null in both answers,
  // checking that it was kept would prove nothing.
  ASSERT_TRUE(after_sent["sentAt"].is_string());
  EXPECT_EQ(after_sent["failedAt"], nullptr);
  // Failing a sent message adds failedAt and the trimmed reason but leaves sentAt as it was, so a
  // record can carry both times.
  Json after_dead = json_of(till.send("POST", status,
                                      R"({"status":"dead-letter","deadLetterReason":" gave up "})"));
  EXPECT_EQ(after_dead["status"], "dead-letter");
  EXPECT_EQ(after_dead["sentAt"], after_sent["sentAt"]);
  ASSERT_TRUE(after_dead["failedAt"].is_string());
  EXPECT_EQ(after_dead["deadLetterReason"], "gave up");
  // An empty body puts the message back to "queued". The reason is cleared, but both times stay,
  // so they tell what once happened and not the current state.
  Json after_reset = json_of(till.send("POST", status, "{}"));
  EXPECT_EQ(after_reset["status"], "queued");
  EXPECT_EQ(after_reset["sentAt"], after_sent["sentAt"]);
  EXPECT_EQ(after_reset["failedAt"], after_dead["failedAt"]);
  EXPECT_EQ(after_reset["deadLetterReason"], nullptr);

  // An id that is not in the queue gets a 200 with just the id and status echoed, so a sender
  // cannot take 200 to mean that a row was changed.
  TestResponse unknown = till.send("POST", "/api/notifications/outbound/NOPE/status",
                                   R"({"status":"sent"})");
  EXPECT_EQ(unknown.status, 200u);
  EXPECT_EQ(unknown.body, R"({"id":"NOPE","status":"sent"})");
  EXPECT_EQ(error_of(till.send("POST", status, "{")), "invalid_json");
  // A retail till keeps no appointments.
  TestResponse no_appointment = till.send("POST", "/api/appointments/A/reminder/notify");
  EXPECT_EQ(no_appointment.status, 404u);
  EXPECT_EQ(no_appointment.body, R"({"error":"Appointment not found"})");
}

// Follows appointment A through accepted and refused reminders, counting C's messages on the way,
// then uses B for the case without a customer.
TEST(OutboundNotifications, ASalonReminderIsQueuedForTheAppointmentsCustomer) {
  OnboardedTill till(3);
  ASSERT_TRUE(till.ready());
  seed_customers(till);
  // Takes a location the till already has; its id is needed again below to check the reminder's
  // metadata.
  Json location = store_rows(till, "SELECT id FROM locations LIMIT 1");
  ASSERT_EQ(location.size(), 1u);
  std::string location_id = location[0]["id"];
  // A has a customer and a staff member, B has neither.
  run(till, "INSERT INTO appointments (id, tenant_id, location_id, customer_id, staff_id, "
            "service_name, scheduled_at, created_at) VALUES "
            "('A', '" + till.tenant_id() + "', '" + location_id + "', 'C', 'S1', 'Haircut', 0, 0), "
            "('B', '" + till.tenant_id() + "', '" + location_id + "', NULL, NULL, 'Nails', 0, 0)");
  const std::string remind = "/api/appointments/A/reminder/notify";

  // Sent without a body, so channel, subject, text and priority come from the route's own
  // defaults.
  TestResponse queued_reminder = till.send("POST", remind);
  ASSERT_EQ(queued_reminder.status, 202u) << queued_reminder.body;
  Json answer = json_of(queued_reminder);
  EXPECT_EQ(answer["status"], "queued");
  Json notification = answer["notification"];
  // The same object serves both checks. dump() writes keys in sorted order, so the stored metadata
  // text can be compared character for character.
  Json metadata = {{"appointmentId", "A"},
                   {"locationId", location_id},
                   {"source", "salon-appointment-reminder"},
                   {"staffId", "S1"}};
  EXPECT_EQ(notification["channel"], "in-app");
  EXPECT_EQ(notification["customerId"], "C");
  EXPECT_EQ(notification["destination"], nullptr);
  EXPECT_EQ(notification["subject"], "Appointment reminder");
  EXPECT_EQ(notification["body"], "Reminder: Haircut is scheduled.");
  // Reminders are queued at priority 3, while a plain message without a priority gets 5.
  EXPECT_EQ(notification["priority"], 3);
  EXPECT_EQ(notification["metadata"], metadata);
  EXPECT_EQ(notification["metadataJson"], metadata.dump());
  Json row = store_rows(till, "SELECT * FROM outbound_notifications WHERE id = ?1", {notification["id"]});
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["metadataJson"], metadata.dump());
  EXPECT_EQ(row[0]["priority"], 3);
  EXPECT_EQ(row[0]["status"], "queued");

  // " SMS " does not count as sms here but falls back to in-app, which is why it passes although C
  // has no consent. The destination is trimmed.
  TestResponse capitals = till.send("POST", remind, R"({"channel":" SMS ","destination":" 0300 "})");
  ASSERT_EQ(capitals.status, 202u) << capitals.body;
  EXPECT_EQ(json_of(capitals)["notification"]["channel"], "in-app");
  EXPECT_EQ(json_of(capitals)["notification"]["destination"], "0300");
  // Reminding twice is not merged: the second request gets its own id and row, so C now has two
  // messages.
  EXPECT_NE(json_of(capitals)["notification"]["id"], notification["id"]);
  EXPECT_EQ(store_rows(till, "SELECT id FROM outbound_notifications WHERE customer_id = 'C'").size(), 2u);

  // Lower-case sms is taken as that channel and so meets the consent gate. The queue must stay at
  // the two messages from before.
  TestResponse no_consent = till.send("POST", remind, R"({"channel":"sms"})");
  EXPECT_EQ(no_consent.status, 422u);
  EXPECT_EQ(error_of(no_consent), "notification_consent_missing");
  EXPECT_EQ(json_of(no_consent)["message"], "sms consent is not opted in for this customer");
  EXPECT_EQ(queued(till), 2u);
  consent(till, "sms", "opted-in");
  EXPECT_EQ(till.send("POST", remind, R"({"channel":"sms"})").status, 202u);
  // Broken JSON does not stop a reminder, unlike the outbound queue's own route, which answers 400
  // invalid_json.
  EXPECT_EQ(till.send("POST", remind, "{").status, 202u);
  // Without a customer nobody's consent is asked.
  TestResponse anonymous = till.send("POST", "/api/appointments/B/reminder/notify", R"({"channel":"email"})");
  ASSERT_EQ(anonymous.status, 202u) << anonymous.body;
  EXPECT_EQ(json_of(anonymous)["notification"]["customerId"], nullptr);

  // An unknown appointment on a salon till gets the same status and body as a reminder request on
  // a retail till.
  TestResponse missing = till.send("POST", "/api/appointments/NOPE/reminder/notify");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, R"({"error":"Appointment not found"})");
}

}  // namespace
}  // namespace pos
