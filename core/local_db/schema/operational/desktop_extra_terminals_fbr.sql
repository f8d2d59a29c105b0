CREATE TABLE IF NOT EXISTS `terminals` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`name` text NOT NULL,
	`store_id` text,
	`display_name` text,
	`serial_hint` text,
	`is_primary_inventory` integer NOT NULL DEFAULT 0,
	`is_active` integer NOT NULL DEFAULT 1,
	`device_fingerprint` text,
	`last_seen_at` integer,
	`created_at` integer NOT NULL,
	`updated_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `fbr_invoices` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`order_id` text NOT NULL,
	`status` integer NOT NULL DEFAULT 0,
	`invoice_type` integer NOT NULL DEFAULT 1,
	`total_amount` text NOT NULL DEFAULT '0.00',
	`tax_amount` text NOT NULL DEFAULT '0.00',
	`fbr_invoice_number` text,
	`pos_id` text,
	`error_message` text,
	`attempts` integer NOT NULL DEFAULT 0,
	`last_attempt_at` text,
	`next_retry_at` text,
	`submitted_at` text,
	`response_code` text,
	`response_message` text,
	`response_invoice_number` text,
	`created_at` text NOT NULL,
	`created_by` text,
	`updated_at` text,
	`updated_by` text
);
