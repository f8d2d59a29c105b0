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
	`created_at` text NOT NULL
);

CREATE TABLE IF NOT EXISTS `audit_log_fields` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`audit_log_id` text NOT NULL,
	`field_name` text NOT NULL,
	`old_value` text,
	`new_value` text,
	`value_type` text NOT NULL DEFAULT 'text',
	`created_at` text NOT NULL
);
CREATE INDEX IF NOT EXISTS `audit_log_fields_log_idx` ON `audit_log_fields` (`audit_log_id`);

CREATE TABLE IF NOT EXISTS `order_pad_state` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`register_id` text NOT NULL,
	`location_id` text NOT NULL,
	`state_json` text NOT NULL,
	`created_at` integer NOT NULL DEFAULT (cast((julianday('now') - 2440587.5)*86400000 as integer)),
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`register_id`) REFERENCES `registers`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS `order_pad_state_scope_idx` ON `order_pad_state` (`tenant_id`,`register_id`,`location_id`);
