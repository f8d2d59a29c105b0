CREATE TABLE IF NOT EXISTS `room_types` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`description` text NOT NULL DEFAULT '',
	`base_rate` numeric NOT NULL DEFAULT 0,
	`max_occupancy` integer NOT NULL DEFAULT 2,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `rooms` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`room_type_id` text NOT NULL,
	`number` text NOT NULL,
	`floor` integer NOT NULL DEFAULT 0,
	`status` integer NOT NULL DEFAULT 1,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`room_type_id`) REFERENCES `room_types`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `rate_plans` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`room_type_id` text NOT NULL,
	`price` numeric NOT NULL,
	`meal_plan` integer NOT NULL DEFAULT 1,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`room_type_id`) REFERENCES `room_types`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `reservations` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`reservation_number` text NOT NULL,
	`guest_name` text NOT NULL,
	`guest_email` text,
	`guest_phone` text,
	`room_id` text,
	`room_type_id` text NOT NULL,
	`rate_plan_id` text,
	`check_in` integer NOT NULL,
	`check_out` integer NOT NULL,
	`status` integer NOT NULL DEFAULT 2,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`room_id`) REFERENCES `rooms`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`room_type_id`) REFERENCES `room_types`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `folios` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`reservation_id` text,
	`location_id` text NOT NULL,
	`opened_at` integer NOT NULL,
	`closed_at` integer,
	`status` integer NOT NULL DEFAULT 1,
	`currency` text NOT NULL DEFAULT 'PKR',
	`total_charges` numeric NOT NULL DEFAULT 0,
	`total_payments` numeric NOT NULL DEFAULT 0,
	`balance` numeric NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`reservation_id`) REFERENCES `reservations`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `folio_charges` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`folio_id` text NOT NULL,
	`posted_at` integer NOT NULL,
	`type` integer NOT NULL DEFAULT 8,
	`description` text NOT NULL,
	`amount` numeric NOT NULL,
	`tax_amount` numeric NOT NULL DEFAULT 0,
	`total_amount` numeric NOT NULL,
	`created_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`folio_id`) REFERENCES `folios`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `folio_payments` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`folio_id` text NOT NULL,
	`paid_at` integer NOT NULL,
	`amount` numeric NOT NULL,
	`method` integer NOT NULL DEFAULT 1,
	`reference_number` text,
	`created_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`folio_id`) REFERENCES `folios`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `housekeeping_tasks` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`room_id` text NOT NULL,
	`location_id` text NOT NULL,
	`from_status` integer NOT NULL DEFAULT 0,
	`to_status` integer NOT NULL DEFAULT 1,
	`status` integer NOT NULL DEFAULT 1,
	`task_type` integer NOT NULL DEFAULT 1,
	`scheduled_for` integer,
	`completed_at` integer,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`room_id`) REFERENCES `rooms`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);
