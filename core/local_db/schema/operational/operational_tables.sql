CREATE TABLE IF NOT EXISTS `auth_session` (
	`id` integer PRIMARY KEY CHECK (id = 1),
	`current_user_id` text,
	`access_token` text,
	`refresh_token` text,
	`updated_at` integer NOT NULL,
	`access_token_issued_at` integer
);

CREATE TABLE IF NOT EXISTS `onboarding_state` (
	`id` integer PRIMARY KEY CHECK (id = 1),
	`state` text NOT NULL DEFAULT 'Uninitialized',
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

CREATE TABLE IF NOT EXISTS `feature_flags` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`key` text NOT NULL,
	`value` text NOT NULL,
	`updated_at` integer NOT NULL,
	`updated_by` text
);
CREATE UNIQUE INDEX IF NOT EXISTS `feature_flags_tenant_key_idx` ON `feature_flags` (`tenant_id`,`key`);

CREATE TABLE IF NOT EXISTS `tenant_settings` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`key` text NOT NULL,
	`value` text NOT NULL,
	`updated_at` integer NOT NULL,
	`updated_by` text,
	`updated_source` text NOT NULL DEFAULT 'owner'
);
CREATE UNIQUE INDEX IF NOT EXISTS `tenant_settings_tenant_key_idx` ON `tenant_settings` (`tenant_id`,`key`);

CREATE TABLE IF NOT EXISTS `sync_health_state` (
	`id` integer PRIMARY KEY CHECK (id = 1),
	`ok` integer NOT NULL DEFAULT 1,
	`server_time` text,
	`cloud_reachable` integer,
	`cloud_error` text,
	`updated_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `sync_status_state` (
	`id` integer PRIMARY KEY CHECK (id = 1),
	`ok` integer NOT NULL DEFAULT 1,
	`server_time` text,
	`runtime` text,
	`pending_pull_count` integer NOT NULL DEFAULT 0,
	`unreviewed_conflict_count` integer NOT NULL DEFAULT 0,
	`last_push_at` text,
	`last_pull_at` text,
	`last_change_at` text,
	`last_branch_sequence` text,
	`updated_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `sync_status_events` (
	`event_id` text PRIMARY KEY NOT NULL,
	`entity_key` text,
	`entity_type` text,
	`entity_id` text,
	`operation` text,
	`direction` text,
	`status` text,
	`sequence` integer,
	`label` text,
	`created_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `sync_status_conflicts` (
	`id` text PRIMARY KEY NOT NULL,
	`entity_key` text,
	`entity_type` text,
	`entity_id` text,
	`message` text,
	`status` text,
	`created_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `sync_pull_cursor_state` (
	`id` integer PRIMARY KEY CHECK (id = 1),
	`value` text NOT NULL,
	`updated_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `sync_outbox_state` (
	`id` integer PRIMARY KEY CHECK (id = 1),
	`next_sequence` integer NOT NULL DEFAULT 1,
	`updated_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `sync_entity_hashes` (
	`entity_key` text PRIMARY KEY NOT NULL,
	`fingerprint` text NOT NULL,
	`payload` text,
	`updated_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `sync_pending_changes` (
	`sequence` integer PRIMARY KEY NOT NULL,
	`entity_key` text NOT NULL,
	`fingerprint` text NOT NULL,
	`entity_type` text NOT NULL,
	`entity_id` text NOT NULL,
	`operation` text NOT NULL DEFAULT 'upsert',
	`created_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `sync_signing_keys` (
	`id` integer PRIMARY KEY CHECK (id = 1),
	`pkcs8_hex` text NOT NULL,
	`public_key_hex` text NOT NULL,
	`updated_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `sync_credential_state` (
	`id` integer PRIMARY KEY CHECK (id = 1),
	`value` text NOT NULL,
	`updated_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `device_credential_state` (
	`id` integer PRIMARY KEY CHECK (id = 1),
	`value` text NOT NULL,
	`updated_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `sync_tenant_policy_published_state` (
	`id` integer PRIMARY KEY CHECK (id = 1),
	`value` text NOT NULL,
	`updated_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `irn_local_blocks` (
	`id` integer PRIMARY KEY CHECK (id = 1),
	`block_id` text NOT NULL,
	`branch_id` text NOT NULL,
	`terminal_id` text NOT NULL,
	`range_start` integer NOT NULL,
	`range_end` integer NOT NULL,
	`next_irn` integer NOT NULL,
	`expires_at` text NOT NULL,
	`updated_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `hardware_config_state` (
	`id` integer PRIMARY KEY CHECK (id = 1),
	`printer_connection_type` text NOT NULL DEFAULT 'USB',
	`printer_port` text NOT NULL DEFAULT 'COM3',
	`printer_ip_address` text,
	`printer_tcp_port` integer NOT NULL DEFAULT 9100,
	`printer_paper_width_mm` integer NOT NULL DEFAULT 80,
	`printer_dpi` integer NOT NULL DEFAULT 203,
	`printer_print_density` integer NOT NULL DEFAULT 0,
	`printer_image_mode` text NOT NULL DEFAULT 'sharp',
	`printer_auto_print_receipt` integer NOT NULL DEFAULT 0,
	`drawer_pin` integer NOT NULL DEFAULT 2,
	`barcode_min_length` integer NOT NULL DEFAULT 4,
	`barcode_max_key_delay_ms` integer NOT NULL DEFAULT 50,
	`updated_at` integer NOT NULL
);
