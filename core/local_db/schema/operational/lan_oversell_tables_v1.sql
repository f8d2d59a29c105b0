CREATE TABLE IF NOT EXISTS `lan_flagged_oversell` (
	`flag_id` text PRIMARY KEY NOT NULL,
	`order_id` text NOT NULL,
	`product_id` text NOT NULL,
	`location_id` text NOT NULL,
	`product_name` text NOT NULL DEFAULT '',
	`quantity` real NOT NULL,
	`allotment_remaining` real NOT NULL,
	`shortfall` real NOT NULL,
	`lease_id` text NOT NULL DEFAULT '',
	`terminal_id` text NOT NULL DEFAULT '',
	`reason` text NOT NULL DEFAULT 'stock_allotment_exhausted',
	`created_at` integer NOT NULL,
	`synced` integer NOT NULL DEFAULT 0,
	`resolved_at` integer,
	`resolution` text,
	`resolved_by` text
);
CREATE UNIQUE INDEX IF NOT EXISTS `lan_flagged_oversell_sale_idx` ON `lan_flagged_oversell` (`order_id`,`product_id`);
CREATE INDEX IF NOT EXISTS `lan_flagged_oversell_open_idx` ON `lan_flagged_oversell` (`resolved_at`,`created_at`);
