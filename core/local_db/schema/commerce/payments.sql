CREATE TABLE IF NOT EXISTS `payments` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`order_id` text NOT NULL,
	`method` integer NOT NULL,
	`provider_key` text,
	`status` text NOT NULL DEFAULT 'captured',
	`amount` numeric NOT NULL,
	`amount_paid` numeric,
	`change_amount` numeric,
	`card_last4` text,
	`reference_number` text,
	`transaction_id` text,
	`terminal_reference` text,
	`authorization_code` text,
	`settlement_batch_id` text,
	`reversal_of_payment_id` text,
	`refunded_amount` numeric NOT NULL DEFAULT 0,
	`failure_reason` text,
	`captured_at` integer,
	`reversed_at` integer,
	`is_refunded` integer NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`order_id`) REFERENCES `orders`(`id`) ON DELETE NO ACTION,
	FOREIGN KEY (`settlement_batch_id`) REFERENCES `payment_settlement_batches`(`id`) ON DELETE NO ACTION,
	FOREIGN KEY (`reversal_of_payment_id`) REFERENCES `payments`(`id`) ON DELETE NO ACTION
);

CREATE TABLE IF NOT EXISTS `payment_providers` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`provider_key` text NOT NULL,
	`label` text NOT NULL,
	`method` integer NOT NULL,
	`mode` text NOT NULL DEFAULT 'manual',
	`is_active` integer NOT NULL DEFAULT 1,
	`settings_json` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `payment_settlement_batches` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text,
	`register_id` text,
	`provider_key` text NOT NULL,
	`status` text NOT NULL DEFAULT 'open',
	`business_date` text NOT NULL,
	`opened_at` integer NOT NULL,
	`closed_at` integer,
	`expected_amount` numeric NOT NULL DEFAULT 0,
	`settled_amount` numeric NOT NULL DEFAULT 0,
	`variance_amount` numeric NOT NULL DEFAULT 0,
	`reference_number` text,
	`notes` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE NO ACTION,
	FOREIGN KEY (`register_id`) REFERENCES `registers`(`id`) ON DELETE NO ACTION
);

CREATE TABLE IF NOT EXISTS `payment_reconciliation_lines` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`settlement_batch_id` text NOT NULL,
	`payment_id` text,
	`status` text NOT NULL DEFAULT 'matched',
	`expected_amount` numeric NOT NULL DEFAULT 0,
	`settled_amount` numeric NOT NULL DEFAULT 0,
	`variance_amount` numeric NOT NULL DEFAULT 0,
	`notes` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`settlement_batch_id`) REFERENCES `payment_settlement_batches`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`payment_id`) REFERENCES `payments`(`id`) ON DELETE NO ACTION
);
CREATE INDEX IF NOT EXISTS `payments_tenant_status_idx` ON `payments` (`tenant_id`,`status`,`created_at`);
CREATE INDEX IF NOT EXISTS `payments_settlement_batch_idx` ON `payments` (`tenant_id`,`settlement_batch_id`);
CREATE UNIQUE INDEX IF NOT EXISTS `payment_providers_tenant_key_idx` ON `payment_providers` (`tenant_id`,`provider_key`);
CREATE INDEX IF NOT EXISTS `payment_settlement_batches_tenant_provider_idx` ON `payment_settlement_batches` (`tenant_id`,`provider_key`,`business_date`);
CREATE INDEX IF NOT EXISTS `payment_reconciliation_lines_batch_idx` ON `payment_reconciliation_lines` (`settlement_batch_id`);
CREATE INDEX IF NOT EXISTS `payment_reconciliation_lines_payment_idx` ON `payment_reconciliation_lines` (`tenant_id`,`payment_id`);
