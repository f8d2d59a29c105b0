CREATE TABLE IF NOT EXISTS `customers` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`first_name` text NOT NULL DEFAULT '',
	`last_name` text NOT NULL DEFAULT '',
	`email` text,
	`phone_number` text,
	`address` text,
	`date_of_birth` integer,
	`loyalty_points` numeric NOT NULL DEFAULT 0,
	`store_credit_cents` integer NOT NULL DEFAULT 0,
	`notes` text,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `loyalty_tiers` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`minimum_points` integer NOT NULL DEFAULT 0,
	`points_multiplier` numeric NOT NULL DEFAULT 1,
	`benefits_json` text NOT NULL DEFAULT '{}',
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `loyalty_rules` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`earn_rate` numeric NOT NULL DEFAULT 1,
	`redeem_rate` numeric NOT NULL DEFAULT 1,
	`minimum_spend` numeric NOT NULL DEFAULT 0,
	`applies_to_json` text NOT NULL DEFAULT '{}',
	`is_active` integer NOT NULL DEFAULT 1,
	`starts_at` integer,
	`ends_at` integer,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `customer_consents` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`customer_id` text NOT NULL,
	`channel` text NOT NULL,
	`purpose` text NOT NULL,
	`status` text NOT NULL DEFAULT 'unknown',
	`captured_at` integer NOT NULL,
	`source` text,
	`notes` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`customer_id`) REFERENCES `customers`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `customer_tags` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`customer_id` text NOT NULL,
	`tag` text NOT NULL,
	`created_at` integer NOT NULL,
	`created_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`customer_id`) REFERENCES `customers`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `customer_notes` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`customer_id` text NOT NULL,
	`note_type` text NOT NULL DEFAULT 'general',
	`note` text NOT NULL,
	`is_pinned` integer NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL,
	`created_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`customer_id`) REFERENCES `customers`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `customer_history_events` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`customer_id` text NOT NULL,
	`event_type` text NOT NULL,
	`title` text NOT NULL,
	`payload_json` text NOT NULL DEFAULT '{}',
	`occurred_at` integer NOT NULL,
	`created_at` integer NOT NULL,
	`created_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`customer_id`) REFERENCES `customers`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `store_credit_ledger` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`customer_id` text NOT NULL,
	`direction` text NOT NULL,
	`amount_cents` integer NOT NULL,
	`balance_after_cents` integer NOT NULL,
	`reason` text,
	`reference_type` text,
	`reference_id` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`customer_id`) REFERENCES `customers`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `campaign_rules` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`status` text NOT NULL DEFAULT 'draft',
	`audience_json` text NOT NULL DEFAULT '{}',
	`reward_json` text NOT NULL DEFAULT '{}',
	`channel` text NOT NULL DEFAULT 'in-app',
	`starts_at` integer,
	`ends_at` integer,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `notification_templates` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`channel` text NOT NULL,
	`subject` text,
	`body` text NOT NULL,
	`variables_json` text NOT NULL DEFAULT '[]',
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `outbound_notifications` (
	`id` text PRIMARY KEY NOT NULL,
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
	`scheduled_at` integer,
	`sent_at` integer,
	`failed_at` integer,
	`dead_letter_reason` text,
	`metadata_json` text NOT NULL DEFAULT '{}',
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`customer_id`) REFERENCES `customers`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`template_id`) REFERENCES `notification_templates`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`campaign_id`) REFERENCES `campaign_rules`(`id`) ON DELETE SET NULL
);

CREATE TABLE IF NOT EXISTS `notification_delivery_attempts` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`notification_id` text NOT NULL,
	`provider` text NOT NULL DEFAULT 'in-app',
	`status` text NOT NULL,
	`attempted_at` integer NOT NULL,
	`response_code` text,
	`response_body` text,
	`error_message` text,
	`created_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`notification_id`) REFERENCES `outbound_notifications`(`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `customers_tenant_phone_idx` ON `customers` (`tenant_id`,`phone_number`);
CREATE INDEX IF NOT EXISTS `customers_tenant_email_idx` ON `customers` (`tenant_id`,`email`);
CREATE INDEX IF NOT EXISTS `customers_phone_idx` ON `customers` (`phone_number`);
CREATE INDEX IF NOT EXISTS `loyalty_tiers_tenant_points_idx` ON `loyalty_tiers` (`tenant_id`,`minimum_points`);
CREATE INDEX IF NOT EXISTS `loyalty_rules_tenant_active_idx` ON `loyalty_rules` (`tenant_id`,`is_active`);
CREATE UNIQUE INDEX IF NOT EXISTS `customer_consents_unique_idx` ON `customer_consents` (`tenant_id`,`customer_id`,`channel`,`purpose`);
CREATE INDEX IF NOT EXISTS `customer_consents_customer_idx` ON `customer_consents` (`tenant_id`,`customer_id`);
CREATE UNIQUE INDEX IF NOT EXISTS `customer_tags_unique_idx` ON `customer_tags` (`tenant_id`,`customer_id`,`tag`);
CREATE INDEX IF NOT EXISTS `customer_notes_customer_idx` ON `customer_notes` (`tenant_id`,`customer_id`,`created_at`);
CREATE INDEX IF NOT EXISTS `customer_history_customer_idx` ON `customer_history_events` (`tenant_id`,`customer_id`,`occurred_at`);
CREATE INDEX IF NOT EXISTS `store_credit_ledger_customer_idx` ON `store_credit_ledger` (`tenant_id`,`customer_id`,`created_at`);
CREATE INDEX IF NOT EXISTS `campaign_rules_tenant_status_idx` ON `campaign_rules` (`tenant_id`,`status`);
CREATE INDEX IF NOT EXISTS `notification_templates_tenant_channel_idx` ON `notification_templates` (`tenant_id`,`channel`);
CREATE INDEX IF NOT EXISTS `outbound_notifications_status_idx` ON `outbound_notifications` (`tenant_id`,`status`,`scheduled_at`);
CREATE INDEX IF NOT EXISTS `outbound_notifications_customer_idx` ON `outbound_notifications` (`tenant_id`,`customer_id`);
CREATE INDEX IF NOT EXISTS `notification_attempts_notification_idx` ON `notification_delivery_attempts` (`tenant_id`,`notification_id`,`attempted_at`);
