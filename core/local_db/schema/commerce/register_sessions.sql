CREATE TABLE IF NOT EXISTS `register_sessions` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`register_id` text NOT NULL,
	`status` integer NOT NULL,
	`opening_float` numeric NOT NULL DEFAULT 0,
	`counted_cash` numeric,
	`variance` numeric,
	`opened_at` integer NOT NULL,
	`closed_at` integer,
	`notes` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`register_id`) REFERENCES `registers`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `cash_movements` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`session_id` text NOT NULL,
	`type` integer NOT NULL,
	`amount` numeric NOT NULL,
	`reason` text NOT NULL,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`session_id`) REFERENCES `register_sessions`(`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `register_sessions_register_status_idx` ON `register_sessions` (`tenant_id`,`register_id`,`status`);
CREATE INDEX IF NOT EXISTS `register_sessions_register_status_only_idx` ON `register_sessions` (`register_id`,`status`);
CREATE INDEX IF NOT EXISTS `cash_movements_session_idx` ON `cash_movements` (`session_id`);
