CREATE TABLE IF NOT EXISTS `sync_dirty_entities` (
	`collection` text NOT NULL,
	`entity_id` text NOT NULL,
	`operation` text NOT NULL,
	`revision` integer NOT NULL DEFAULT 1,
	`changed_at` integer NOT NULL,
	PRIMARY KEY(`collection`, `entity_id`)
);
-- The push takes the oldest changes first; without this it sorts the whole journal.
CREATE INDEX IF NOT EXISTS `sync_dirty_entities_changed_idx` ON `sync_dirty_entities` (`changed_at`,`collection`,`entity_id`);
