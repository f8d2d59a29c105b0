CREATE TABLE IF NOT EXISTS `lan_spend_quarantine` (
	`spend_id` text PRIMARY KEY NOT NULL,
	`change_id` text NOT NULL,
	`lease_id` text NOT NULL,
	`value` text NOT NULL,
	`reason` text NOT NULL,
	`created_at` integer NOT NULL,
	`resolved_at` integer
);
CREATE INDEX IF NOT EXISTS `lan_spend_quarantine_open_idx` ON `lan_spend_quarantine` (`resolved_at`,`created_at`);
