CREATE TABLE IF NOT EXISTS `promotions` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`coupon_code` text,
	`type` integer NOT NULL,
	`value` numeric NOT NULL,
	`minimum_subtotal` numeric,
	`product_id` text,
	`rule_config` text,
	`starts_at` integer,
	`ends_at` integer,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);
