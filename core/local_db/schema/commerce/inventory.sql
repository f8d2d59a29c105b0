CREATE TABLE IF NOT EXISTS `inventory_levels` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`product_id` text NOT NULL,
	`quantity` numeric NOT NULL DEFAULT 0,
	`reorder_point` numeric NOT NULL DEFAULT 10,
	`last_count_at` integer,
	`updated_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`product_id`) REFERENCES `products`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `inventory_transactions` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`product_id` text NOT NULL,
	`type` integer NOT NULL,
	`quantity_change` integer NOT NULL,
	`reference` text,
	`notes` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`product_id`) REFERENCES `products`(`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `inventory_levels_location_product_idx` ON `inventory_levels` (`location_id`,`product_id`);
CREATE INDEX IF NOT EXISTS `inventory_levels_tenant_location_idx` ON `inventory_levels` (`tenant_id`,`location_id`);
CREATE INDEX IF NOT EXISTS `inventory_transactions_location_created_idx` ON `inventory_transactions` (`location_id`,`created_at`);
CREATE INDEX IF NOT EXISTS `inventory_transactions_created_idx` ON `inventory_transactions` (`created_at`);
