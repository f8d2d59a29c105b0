CREATE TABLE IF NOT EXISTS `loyalty_tiers` (
	`id` text PRIMARY KEY,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`minimum_points` integer NOT NULL DEFAULT 0,
	`points_multiplier` numeric NOT NULL DEFAULT 1,
	`benefits_json` text NOT NULL DEFAULT '{}',
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` text,
	`created_by` text,
	`updated_at` text,
	`updated_by` text
);
CREATE INDEX IF NOT EXISTS `loyalty_tiers_tenant_points_idx` ON `loyalty_tiers` (`tenant_id`,`minimum_points`);

CREATE TABLE IF NOT EXISTS `loyalty_rules` (
	`id` text PRIMARY KEY,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`earn_rate` numeric NOT NULL DEFAULT 1,
	`redeem_rate` numeric NOT NULL DEFAULT 1,
	`minimum_spend` numeric NOT NULL DEFAULT 0,
	`applies_to_json` text NOT NULL DEFAULT '{}',
	`is_active` integer NOT NULL DEFAULT 1,
	`starts_at` text,
	`ends_at` text,
	`created_at` text,
	`created_by` text,
	`updated_at` text,
	`updated_by` text
);
CREATE INDEX IF NOT EXISTS `loyalty_rules_tenant_active_idx` ON `loyalty_rules` (`tenant_id`,`is_active`);

CREATE TABLE IF NOT EXISTS `customer_consents` (
	`id` text PRIMARY KEY,
	`tenant_id` text NOT NULL,
	`customer_id` text NOT NULL,
	`channel` text NOT NULL,
	`purpose` text NOT NULL,
	`status` text NOT NULL DEFAULT 'unknown',
	`captured_at` text,
	`source` text,
	`notes` text,
	`created_at` text,
	`created_by` text,
	`updated_at` text,
	`updated_by` text,
	UNIQUE (`tenant_id`, `customer_id`, `channel`, `purpose`)
);

CREATE TABLE IF NOT EXISTS `customer_tags` (
	`id` text PRIMARY KEY,
	`tenant_id` text NOT NULL,
	`customer_id` text NOT NULL,
	`tag` text NOT NULL,
	`created_at` text,
	`created_by` text,
	UNIQUE (`tenant_id`, `customer_id`, `tag`)
);

CREATE TABLE IF NOT EXISTS `customer_notes` (
	`id` text PRIMARY KEY,
	`tenant_id` text NOT NULL,
	`customer_id` text NOT NULL,
	`note_type` text NOT NULL DEFAULT 'general',
	`note` text NOT NULL,
	`is_pinned` integer NOT NULL DEFAULT 0,
	`created_at` text,
	`created_by` text
);

CREATE TABLE IF NOT EXISTS `customer_history_events` (
	`id` text PRIMARY KEY,
	`tenant_id` text NOT NULL,
	`customer_id` text NOT NULL,
	`event_type` text NOT NULL,
	`title` text NOT NULL,
	`payload_json` text NOT NULL DEFAULT '{}',
	`occurred_at` text,
	`created_at` text,
	`created_by` text
);

CREATE TABLE IF NOT EXISTS `store_credit_ledger` (
	`id` text PRIMARY KEY,
	`tenant_id` text NOT NULL,
	`customer_id` text NOT NULL,
	`direction` text NOT NULL,
	`amount_cents` integer NOT NULL,
	`balance_after_cents` integer NOT NULL,
	`reason` text,
	`reference_type` text,
	`reference_id` text,
	`created_at` text,
	`created_by` text
);

CREATE TABLE IF NOT EXISTS `campaign_rules` (
	`id` text PRIMARY KEY,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`status` text NOT NULL DEFAULT 'draft',
	`audience_json` text NOT NULL DEFAULT '{}',
	`reward_json` text NOT NULL DEFAULT '{}',
	`channel` text NOT NULL DEFAULT 'in-app',
	`starts_at` text,
	`ends_at` text,
	`created_at` text,
	`created_by` text,
	`updated_at` text,
	`updated_by` text
);

CREATE TABLE IF NOT EXISTS `notification_templates` (
	`id` text PRIMARY KEY,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`channel` text NOT NULL,
	`subject` text,
	`body` text NOT NULL,
	`variables_json` text NOT NULL DEFAULT '[]',
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` text,
	`created_by` text,
	`updated_at` text,
	`updated_by` text
);

CREATE TABLE IF NOT EXISTS `outbound_notifications` (
	`id` text PRIMARY KEY,
	`tenant_id` text NOT NULL,
	`customer_id` text,
	`template_id` text,
	`campaign_id` text,
	`channel` text NOT NULL,
	`destination` text,
	`subject` text,
	`body` text NOT NULL,
	`status` text NOT NULL DEFAULT 'queued',
	`priority` integer NOT NULL DEFAULT 5,
	`scheduled_at` text,
	`sent_at` text,
	`failed_at` text,
	`dead_letter_reason` text,
	`metadata_json` text NOT NULL DEFAULT '{}',
	`created_at` text,
	`created_by` text,
	`updated_at` text,
	`updated_by` text
);

CREATE TABLE IF NOT EXISTS `notification_delivery_attempts` (
	`id` text PRIMARY KEY,
	`tenant_id` text NOT NULL,
	`notification_id` text NOT NULL,
	`provider` text NOT NULL DEFAULT 'in-app',
	`status` text NOT NULL,
	`attempted_at` text,
	`response_code` text,
	`response_body` text,
	`error_message` text,
	`created_at` text
);
