CREATE TABLE IF NOT EXISTS `returns` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`original_order_id` text NOT NULL,
	`return_number` text NOT NULL,
	`status` integer NOT NULL,
	`subtotal_amount` numeric NOT NULL,
	`tax_amount` numeric NOT NULL,
	`total_amount` numeric NOT NULL,
	`refund_method` integer NOT NULL,
	`reason` text NOT NULL,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`original_order_id`) REFERENCES `orders`(`id`) ON DELETE NO ACTION
);

CREATE TABLE IF NOT EXISTS `return_items` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`return_id` text NOT NULL,
	`product_id` text NOT NULL,
	`product_name` text NOT NULL,
	`quantity` integer NOT NULL,
	`unit_price` numeric NOT NULL,
	`tax_amount` numeric NOT NULL,
	`total_amount` numeric NOT NULL,
	`restocked` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`return_id`) REFERENCES `returns`(`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `returns_original_order_idx` ON `returns` (`original_order_id`);
CREATE INDEX IF NOT EXISTS `return_items_return_idx` ON `return_items` (`return_id`);
