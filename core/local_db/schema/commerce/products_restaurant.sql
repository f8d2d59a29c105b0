CREATE TABLE IF NOT EXISTS `products` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`category_id` text,
	`location_id` text NOT NULL,
	`name` text NOT NULL,
	`sku` text,
	`barcode` text,
	`brand` text,
	`description` text,
	`pct_code` text NOT NULL DEFAULT '00000000',
	`price` numeric NOT NULL,
	`cost_price` numeric NOT NULL DEFAULT 0,
	`type` integer NOT NULL DEFAULT 1,
	`tax_rate` numeric,
	`kitchen_station` integer,
	`track_inventory` integer NOT NULL DEFAULT 1,
	`track_constrained` integer NOT NULL DEFAULT 0,
	`is_active` integer NOT NULL DEFAULT 1,
	`image_url` text,
	`sort_order` integer NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL,
	`updated_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`category_id`) REFERENCES `categories`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `products_tenant_barcode_idx` ON `products` (`tenant_id`,`barcode`);
CREATE INDEX IF NOT EXISTS `products_tenant_active_idx` ON `products` (`tenant_id`,`is_active`);
CREATE INDEX IF NOT EXISTS `products_tenant_location_sort_idx` ON `products` (`tenant_id`,`location_id`,`sort_order`);
