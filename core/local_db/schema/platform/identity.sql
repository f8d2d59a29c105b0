CREATE TABLE IF NOT EXISTS `tenants` (
	`id` text PRIMARY KEY NOT NULL,
	`name` text NOT NULL,
	`industry` text NOT NULL,
	`schema_name` text,
	`business_type` text,
	`contact_person` text NOT NULL DEFAULT '',
	`mobile` text,
	`email` text,
	`address` text NOT NULL DEFAULT '',
	`industry_code` integer NOT NULL DEFAULT 1,
	`revenue_authority` integer NOT NULL DEFAULT 1,
	`selected_modules` text NOT NULL DEFAULT '[]',
	`is_active` integer NOT NULL DEFAULT 1,
	`onboarding_token_id` text,
	`onboarding_token_plain` text,
	`created_at` integer NOT NULL,
	`updated_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `stores` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`city` text,
	`address` text,
	`phone_number` text,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`updated_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `locations` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`store_id` text NOT NULL,
	`name` text NOT NULL,
	`city` text,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`updated_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`store_id`) REFERENCES `stores`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `registers` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`name` text NOT NULL,
	`serial_number` text,
	`is_active` integer NOT NULL DEFAULT 1,
	`is_inventory_coordinator` integer NOT NULL DEFAULT 0,
	`last_heartbeat` integer,
	`created_at` integer NOT NULL,
	`updated_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `users` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`username` text,
	`email` text NOT NULL,
	`phone_number` text,
	`full_name` text,
	`first_name` text,
	`last_name` text,
	`display_name` text NOT NULL,
	`date_of_birth` text,
	`gender` text,
	`address` text,
	`shift_timing` text,
	`password_hash` text NOT NULL,
	`role` integer NOT NULL,
	`commission_rate_percent` numeric NOT NULL DEFAULT 0,
	`is_active` integer NOT NULL DEFAULT 1,
	`require_password_change` integer NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL,
	`updated_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `role_permission_templates` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`role` integer NOT NULL,
	`permission_key` text NOT NULL,
	`is_allowed` integer NOT NULL DEFAULT 1,
	`source` text NOT NULL DEFAULT 'default',
	`updated_by` text,
	`created_at` integer NOT NULL,
	`updated_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `user_permission_overrides` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`user_id` text NOT NULL,
	`permission_key` text NOT NULL,
	`is_allowed` integer NOT NULL,
	`reason` text,
	`updated_by` text,
	`created_at` integer NOT NULL,
	`updated_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`user_id`) REFERENCES `users`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `manager_approvals` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`requested_by_user_id` text NOT NULL,
	`approving_user_id` text NOT NULL,
	`permission_key` text NOT NULL,
	`action` text NOT NULL,
	`entity_type` text,
	`entity_id` text,
	`approved_at` integer NOT NULL,
	`metadata` text,
	`created_at` integer NOT NULL,
	`updated_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`requested_by_user_id`) REFERENCES `users`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`approving_user_id`) REFERENCES `users`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `refresh_tokens` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`user_id` text NOT NULL,
	`token` text NOT NULL,
	`expires_at` integer NOT NULL,
	`is_revoked` integer NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL,
	`updated_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`user_id`) REFERENCES `users`(`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `users_tenant_email_idx` ON `users` (`tenant_id`,`email`);
CREATE UNIQUE INDEX IF NOT EXISTS `users_tenant_username_idx` ON `users` (`tenant_id`,`username`);
CREATE UNIQUE INDEX IF NOT EXISTS `role_permission_templates_unique_idx` ON `role_permission_templates` (`tenant_id`,`role`,`permission_key`);
CREATE INDEX IF NOT EXISTS `role_permission_templates_tenant_role_idx` ON `role_permission_templates` (`tenant_id`,`role`);
CREATE UNIQUE INDEX IF NOT EXISTS `user_permission_overrides_unique_idx` ON `user_permission_overrides` (`tenant_id`,`user_id`,`permission_key`);
CREATE INDEX IF NOT EXISTS `user_permission_overrides_user_idx` ON `user_permission_overrides` (`tenant_id`,`user_id`);
CREATE INDEX IF NOT EXISTS `manager_approvals_tenant_permission_idx` ON `manager_approvals` (`tenant_id`,`permission_key`);
CREATE INDEX IF NOT EXISTS `manager_approvals_requested_by_idx` ON `manager_approvals` (`tenant_id`,`requested_by_user_id`);
CREATE INDEX IF NOT EXISTS `manager_approvals_approving_user_idx` ON `manager_approvals` (`tenant_id`,`approving_user_id`);
CREATE UNIQUE INDEX IF NOT EXISTS `refresh_tokens_token_idx` ON `refresh_tokens` (`token`);
CREATE INDEX IF NOT EXISTS `registers_tenant_location_idx` ON `registers` (`tenant_id`,`location_id`);
