CREATE TABLE IF NOT EXISTS `sync_dirty_entities` (
	`collection` text NOT NULL,
	`entity_id` text NOT NULL,
	`operation` text NOT NULL,
	`revision` integer NOT NULL DEFAULT 1,
	`changed_at` integer NOT NULL,
	PRIMARY KEY(`collection`, `entity_id`)
);
