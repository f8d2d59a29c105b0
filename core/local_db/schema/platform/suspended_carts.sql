CREATE TABLE IF NOT EXISTS `suspended_carts` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`register_id` text NOT NULL,
	`location_id` text NOT NULL,
	`label` text,
	`note` text,
	`line_count` integer NOT NULL DEFAULT 0,
	`unit_count` integer NOT NULL DEFAULT 0,
	`estimated_total` numeric NOT NULL DEFAULT '0',
	`created_at` integer NOT NULL DEFAULT (cast((julianday('now') - 2440587.5)*86400000 as integer)),
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`register_id`) REFERENCES `registers`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `suspended_cart_items` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text,
	`cart_id` text NOT NULL,
	`product_id` text,
	`variant_id` text,
	`name` text,
	`sku` text,
	`quantity` numeric NOT NULL DEFAULT 1,
	`unit_price` numeric NOT NULL DEFAULT 0,
	`tax_rate` numeric NOT NULL DEFAULT 0,
	`discount_amount` numeric NOT NULL DEFAULT 0,
	`line_total` numeric NOT NULL DEFAULT 0,
	`note` text,
	`created_at` integer NOT NULL DEFAULT (cast((julianday('now') - 2440587.5)*86400000 as integer))
);
CREATE INDEX IF NOT EXISTS `suspended_carts_register_idx` ON `suspended_carts` (`tenant_id`,`register_id`,`created_at`);
CREATE INDEX IF NOT EXISTS `suspended_cart_items_cart_idx` ON `suspended_cart_items` (`cart_id`);
