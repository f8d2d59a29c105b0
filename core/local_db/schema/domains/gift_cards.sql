CREATE TABLE IF NOT EXISTS `gift_cards` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`code` text NOT NULL,
	`initial_balance` numeric NOT NULL,
	`current_balance` numeric NOT NULL,
	`status` integer NOT NULL DEFAULT 1,
	`expires_at` integer,
	`issued_to_customer_id` text,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `gift_card_transactions` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`gift_card_id` text NOT NULL,
	`amount` numeric NOT NULL,
	`balance_after` numeric NOT NULL,
	`type` text NOT NULL,
	`order_id` text,
	`created_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`gift_card_id`) REFERENCES `gift_cards`(`id`) ON DELETE CASCADE
);
