CREATE TABLE IF NOT EXISTS `lan_shared_config_queue` (
	`change_id` text PRIMARY KEY NOT NULL,
	`entity_type` text NOT NULL,
	`entity_id` text NOT NULL,
	`payload` text NOT NULL DEFAULT '',
	`queued_at` integer NOT NULL,
	`applied_at` integer,
	`last_error` text
);
CREATE INDEX IF NOT EXISTS `lan_shared_config_queue_pending_idx` ON `lan_shared_config_queue` (`applied_at`,`queued_at`);
