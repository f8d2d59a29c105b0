CREATE TABLE IF NOT EXISTS `sync_outbox` (
	`change_id` text PRIMARY KEY NOT NULL,
	`sequence` integer NOT NULL,
	`entity_key` text NOT NULL,
	`fingerprint` text NOT NULL,
	`payload` text NOT NULL,
	`state` text NOT NULL DEFAULT 'pending',
	`attempts` integer NOT NULL DEFAULT 0,
	`last_error` text,
	`next_attempt_at` integer NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL,
	`updated_at` integer NOT NULL
);
CREATE INDEX IF NOT EXISTS `sync_outbox_state_idx` ON `sync_outbox` (`state`,`sequence`);
CREATE INDEX IF NOT EXISTS `sync_outbox_entity_idx` ON `sync_outbox` (`entity_key`,`state`);
