#pragma once
// A retail store in a temporary folder whose session document holds an owner, a manager, a
// cashier, a staff member and an inactive manager, for the permission, approval and audit tests.
#include <gtest/gtest.h>

#include <string>

#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/auth_settings/identity/local_users.h"
#include "core/local_db/sql_helpers.h"
#include "tests/onboarding/onboarding_fixture.h"

namespace pos::testing_support {

class PermissionStoreTest : public OnboardingFixture {
 protected:
  void SetUp() override {
    OnboardingFixture::SetUp();
    AuthStateFile auth;
    auth.users = {user("owner", kRoleOwner), user("manager", kRoleManager),
                  user("cashier", kRoleCashier), user("staff", kRoleStaff),
                  user("gone", kRoleManager, false)};
    save_users(auth);
  }

  static LocalUser user(const std::string& id, UserRole role, bool active = true) {
    LocalUser out;
    out.id = id;
    out.email = id + "@shop.example";
    out.display_name = id;
    out.role = role;
    out.is_active = active;
    out.created_at = "2026-01-01T00:00:00Z";
    out.updated_at = out.created_at;
    return out;
  }

  // Makes `id` the current user of the session (none for an empty id).
  void as(const std::string& id) {
    AuthStateFile auth = load_auth_document(state_.data_dir).value_or(AuthStateFile{});
    if (id.empty()) {
      auth.current_user_id.reset();
    } else {
      auth.current_user_id = id;
    }
    Status saved = save_auth_state(state_.data_dir, auth);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
  }

  LocalUser stored_user(const std::string& id) {
    AuthStateFile auth = load_auth_document(state_.data_dir).value_or(AuthStateFile{});
    LocalUser* found = find_user_by_id(auth, id);
    EXPECT_NE(found, nullptr) << id;
    return found != nullptr ? *found : LocalUser{};
  }

  void run(const std::string& sql) {
    auto ran = execute_sql(state_.data_dir, sql, {});
    ASSERT_TRUE(ran.ok()) << sql << ": " << ran.error().message;
  }
  Json rows(const std::string& sql) {
    auto found = query_rows_json(state_.data_dir, sql, {});
    EXPECT_TRUE(found.ok()) << sql;
    Json out = Json::array();
    if (found.ok()) {
      for (Json& row : *found) out.push_back(std::move(row));
    }
    return out;
  }

  static RouteArgs args_of(std::initializer_list<std::pair<std::string_view, std::string>> list) {
    return params(list);
  }
};

}  // namespace pos::testing_support
