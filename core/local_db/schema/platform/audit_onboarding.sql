CREATE TABLE IF NOT EXISTS `audit_logs` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`user_id` text,
	`event_type` integer NOT NULL,
	`entity_type` text,
	`entity_id` text,
	`description` text NOT NULL,
	`created_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `audit_log_fields` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`audit_log_id` text NOT NULL,
	`field_name` text NOT NULL,
	`old_value` text,
	`new_value` text,
	`value_type` text NOT NULL DEFAULT 'text',
	`created_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`audit_log_id`) REFERENCES `audit_logs`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `onboarding_state` (
	`id` text PRIMARY KEY NOT NULL,
	`state` text NOT NULL,
	`tenant_id` text,
	`last_publish_error` text,
	`updated_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `onboarding_draft` (
	`id` integer PRIMARY KEY CHECK (id = 1),
	`tenant_id` text,
	`registry_namespace` text,
	`display_name` text,
	`business_type` text,
	`industry` integer,
	`revenue_authority` integer,
	`store_id` text,
	`store_name` text,
	`store_city` text,
	`store_address` text,
	`store_phone` text,
	`terminal_id` text,
	`terminal_display_name` text,
	`terminal_serial_hint` text,
	`is_primary_inventory` integer,
	`governance_api_url` text,
	`pos_api_url` text,
	`updated_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `onboarding_draft_modules` (
	`module_key` text PRIMARY KEY NOT NULL
);

CREATE TABLE IF NOT EXISTS `onboarding_draft_stores` (
	`id` text PRIMARY KEY NOT NULL,
	`name` text NOT NULL,
	`city` text,
	`address` text,
	`phone_number` text,
	`is_this_store` integer NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS `onboarding_draft_terminals` (
	`id` text PRIMARY KEY NOT NULL,
	`store_id` text NOT NULL,
	`display_name` text NOT NULL,
	`serial_hint` text,
	`is_primary_inventory` integer NOT NULL DEFAULT 0,
	`is_this_terminal` integer NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS `onboarding_draft_staff` (
	`id` text PRIMARY KEY NOT NULL,
	`store_id` text NOT NULL,
	`full_name` text NOT NULL,
	`date_of_birth` text,
	`gender` text,
	`email` text NOT NULL,
	`address` text,
	`role` integer NOT NULL,
	`shift_timing` text,
	`password_hash` text NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS `audit_log_fields_log_idx` ON `audit_log_fields` (`audit_log_id`);
