CREATE TABLE IF NOT EXISTS `register_session_closings` (
	`session_id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`cash_sales` numeric NOT NULL DEFAULT 0,
	`total_sales` numeric NOT NULL DEFAULT 0,
	`cash_refunds` numeric NOT NULL DEFAULT 0,
	`total_refunds` numeric NOT NULL DEFAULT 0,
	`cash_in` numeric NOT NULL DEFAULT 0,
	`cash_out` numeric NOT NULL DEFAULT 0,
	`last_payment_row` integer NOT NULL DEFAULT 0,
	`created_at` text NOT NULL,
	FOREIGN KEY (`session_id`) REFERENCES `register_sessions`(`id`) ON DELETE CASCADE
);
