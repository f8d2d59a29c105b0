CREATE TABLE IF NOT EXISTS `vendors` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`email` text,
	`phone` text,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `purchase_orders` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`vendor_id` text NOT NULL,
	`location_id` text NOT NULL,
	`purchase_order_number` text NOT NULL,
	`status` integer NOT NULL DEFAULT 1,
	`total_amount` numeric NOT NULL DEFAULT 0,
	`notes` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`vendor_id`) REFERENCES `vendors`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `purchase_order_items` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`purchase_order_id` text NOT NULL,
	`product_id` text NOT NULL,
	`quantity_ordered` integer NOT NULL,
	`quantity_received` integer NOT NULL DEFAULT 0,
	`unit_cost` numeric NOT NULL DEFAULT 0,
	`line_total` numeric NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL,
	`created_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`purchase_order_id`) REFERENCES `purchase_orders`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`product_id`) REFERENCES `products`(`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `purchase_orders_tenant_status_idx` ON `purchase_orders` (`tenant_id`,`status`,`created_at`);
CREATE INDEX IF NOT EXISTS `purchase_order_items_po_idx` ON `purchase_order_items` (`purchase_order_id`);
