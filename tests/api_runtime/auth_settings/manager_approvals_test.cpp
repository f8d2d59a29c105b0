/*
 * Checks how a manager's approval is accepted or refused, and what is stored for it. Each test
 * starts with the cashier signed in, sends a body naming an approver through
 * record_manager_approval, and then reads the manager_approvals table. The tests follow the order
 * of the checks: a readable body, an open session, the required fields, the approver's password
 * and then their permission. A refusal must leave the table empty, so the tests look at the rows
 * as well as the answer.
 */
#include "core/api_runtime/auth_settings/manager_approvals.h"

#include <gtest/gtest.h>

#include "core/api_runtime/auth_settings/identity/passwords.h"
#include "core/base/time_ids.h"
#include "tests/api_runtime/auth_settings/permission_fixture.h"

namespace pos {
namespace {

class ManagerApprovals : public testing_support::PermissionStoreTest {
 protected:
  // The base fixture saves the five users first, and they then get passwords such as "owner-pass"
  // for the owner. as() reloads the saved document and changes only the current user, so the new
  // hashes survive it.
  void SetUp() override {
    PermissionStoreTest::SetUp();
    // Each user's password is their id and "-pass".
    AuthStateFile auth = load_auth_document(state_.data_dir).value_or(AuthStateFile{});
    for (LocalUser& user : auth.users) user.password_hash = hash_local_password(user.id + "-pass");
    ASSERT_TRUE(save_auth_state(state_.data_dir, auth).ok());
    as("cashier");
  }
  // An approval body naming `approver` with `password` for `permission`.
  static std::string approval(const std::string& approver, const std::string& password,
                              const std::string& permission = "void.approve") {
    return Json{{"approvingUserId", approver}, {"approverPassword", password},
                {"permission", permission}, {"action", "a"}}
        .dump();
  }
  // Sends the body as whichever user as() last made current; that user becomes the requester, not
  // the approver.
  ApiResponse approve(const std::string& body) { return call(record_manager_approval, "POST", body); }
  // Gives a JSON array with one object per row, so an empty table equals Json::array().
  Json stored() { return rows("SELECT * FROM manager_approvals"); }
};

// Each case breaks one more step of the checks. A body with only an action lacks both the approver
// and the permission, and the approver is the one reported. A value of the wrong type, such as 7
// or null, counts as missing.
TEST_F(ManagerApprovals, BodyChecksInOrder) {
  const struct {
    std::string body;
    uint16_t status;
    std::string code;
    std::string message;
  } cases[] = {
      {"not json", 400, "invalid_json", ""},
      {"[]", 400, "invalid_body", "approvingUserId is required."},
      {R"({"action":"void"})", 400, "invalid_body", "approvingUserId is required."},
      {R"({"approvingUserId":7,"permission":"void.approve","action":"void"})", 400, "invalid_body",
       "approvingUserId is required."},
      {R"({"approvingUserId":"owner","action":"void"})", 400, "invalid_body", "permission is required."},
      {R"({"approvingUserId":"owner","permission":"void.approve","action":null})", 400, "invalid_body",
       "action is required."},
  };
  for (const auto& c : cases) {
    ApiResponse answer = approve(c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    Json error = body_of(answer);
    EXPECT_EQ(error["error"], c.code) << c.body;
    // The case of unreadable JSON lists no message, so only its status and code are compared.
    if (!c.message.empty()) {
      EXPECT_EQ(error["message"], c.message) << c.body;
    }
  }

  // With nobody signed in, a body that lacks the permission and the action gets 401 and not 400,
  // so the session is checked before the fields.
  as("");
  ApiResponse nobody = approve(R"({"approvingUserId":"owner"})");
  EXPECT_EQ(nobody.status, 401);
  EXPECT_EQ(body_of(nobody)["error"], "invalid_session");
  EXPECT_EQ(approve("{").status, 400);  // the body is read first
  EXPECT_EQ(stored(), Json::array());
}

// An absent or empty password is a faulty body and gets 400. A wrong password, an unknown user and
// an inactive user with the right password share one 403 message, so the answer does not tell
// which it was. The permission is judged only after the password fits, which is why the cashier
// and the staff member get the other message.
TEST_F(ManagerApprovals, TheApproverSignsWithTheirOwnPasswordAndHoldsThePermission) {
  const struct {
    std::string body;
    uint16_t status;
    std::string message;
  } cases[] = {
      // A manager named without a password, or with none, approves nothing.
      {R"({"approvingUserId":"manager","permission":"void.approve","action":"void"})", 400,
       "approverPassword is required."},
      {approval("manager", ""), 400, "approverPassword is required."},
      // Someone else's password, the requester's own included, is not the approver's.
      {approval("manager", "cashier-pass"), 403,
       "The approver's user or password is not right; the approver signs the approval with "
       "their own password."},
      {approval("manager", "owner-pass"), 403,
       "The approver's user or password is not right; the approver signs the approval with "
       "their own password."},
      {approval("nobody", "nobody-pass"), 403,
       "The approver's user or password is not right; the approver signs the approval with "
       "their own password."},
      {approval("gone", "gone-pass"), 403,
       "The approver's user or password is not right; the approver signs the approval with "
       "their own password."},
      {approval("", "x"), 403,
       "The approver's user or password is not right; the approver signs the approval with "
       "their own password."},
      // The right password of a user without the key.
      {approval("cashier", "cashier-pass"), 403, "The approving user does not hold this permission."},
      {approval("staff", "staff-pass"), 403, "The approving user does not hold this permission."},
      // A manager does not hold users.manage by default; a made-up key is held by nobody.
      {approval("manager", "manager-pass", "users.manage"), 403,
       "The approving user does not hold this permission."},
      {approval("owner", "owner-pass", "made.up"), 403,
       "The approving user does not hold this permission."},
  };
  for (const auto& c : cases) {
    ApiResponse answer = approve(c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    Json error = body_of(answer);
    EXPECT_EQ(error["error"], c.status == 400 ? "invalid_body" : "approval_not_allowed") << c.body;
    EXPECT_EQ(error["message"], c.message) << c.body;
  }
  // None of the refusals above may have written a row.
  EXPECT_EQ(stored(), Json::array());

  // The same manager with the right password and the default void.approve goes through. The row
  // names the manager as approver and the signed-in cashier as requester.
  ApiResponse approved = approve(approval("manager", "manager-pass"));
  ASSERT_EQ(approved.status, 201) << approved.body;
  Json rows_now = stored();
  ASSERT_EQ(rows_now.size(), 1u);
  EXPECT_EQ(rows_now[0]["approvingUserId"], "manager");
  EXPECT_EQ(rows_now[0]["requestedByUserId"], "cashier");
  // The password is checked, never kept.
  EXPECT_EQ(rows_now[0].dump().find("manager-pass"), std::string::npos);
}

TEST_F(ManagerApprovals, RecordsTheApprovalAsSent) {
  // Kept in whole seconds and compared with the stored time cut the same way. A stamp without its
  // milliseconds still passes: a start at 5900 ms gives 5, and a stored 5000 gives 5 as well.
  int64_t before = now_unix_ms() / 1000;
  ApiResponse answer = approve(
      R"({"approvingUserId":"owner","approverPassword":"owner-pass","permission":"void.approve",)"
      R"("action":" void ",)"
      R"("entityType":"order","entityId":42,"metadata":{"reason":"x","n":2}})");
  ASSERT_EQ(answer.status, 201) << answer.body;
  Json body = body_of(answer);
  // The answer holds only approvedAt and id; the rest of the record is read from the table.
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(answer.body.rfind(R"({"approvedAt":")", 0), 0u);

  Json rows_now = stored();
  ASSERT_EQ(rows_now.size(), 1u);
  const Json& row = rows_now[0];
  EXPECT_EQ(row["id"], body["id"]);
  EXPECT_EQ(row["tenantId"], "local-tenant");
  EXPECT_EQ(row["requestedByUserId"], "cashier");
  EXPECT_EQ(row["approvingUserId"], "owner");
  // The action is stored exactly as sent, spaces included.
  EXPECT_EQ(row["action"], " void ");
  EXPECT_EQ(row["entityType"], "order");
  // The body sent the number 42, and an entity id that is not a string is stored as null.
  EXPECT_EQ(row["entityId"], nullptr);
  // Metadata is stored as JSON text with its members sorted, so "n" comes before "reason" although
  // it was sent after it.
  EXPECT_EQ(row["metadata"], R"({"n":2,"reason":"x"})");
  // One moment fills all three time columns in milliseconds, and the answer gives the same moment
  // as ISO 8601 text.
  int64_t at = row["approvedAt"];
  EXPECT_EQ(row["createdAt"], at);
  EXPECT_EQ(row["updatedAt"], at);
  EXPECT_EQ(body["approvedAt"], iso8601_from_unix_ms(at));
  EXPECT_GE(at / 1000, before);

  ASSERT_EQ(approve(R"({"approvingUserId":"owner","approverPassword":"owner-pass",)"
                    R"("permission":"void.approve","action":"v","metadata":null})")
                .status,
            201);
  // A null in the body becomes a database null, not the text "null". The action 'v' picks out this
  // second row.
  EXPECT_EQ(rows("SELECT metadata FROM manager_approvals WHERE action = 'v'")[0]["metadata"], nullptr);
}

}  // namespace
}  // namespace pos
