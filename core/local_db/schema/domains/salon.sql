CREATE TABLE IF NOT EXISTS `appointments` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`customer_id` text,
	`staff_id` text,
	`order_id` text,
	`service_name` text NOT NULL,
	`service_price` numeric NOT NULL DEFAULT 0,
	`duration_minutes` integer NOT NULL DEFAULT 60,
	`scheduled_at` integer NOT NULL,
	`started_at` integer,
	`completed_at` integer,
	`status` integer NOT NULL DEFAULT 1,
	`notes` text,
	`deposit` numeric,
	`customer_package_id` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `staff_schedules` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`staff_id` text NOT NULL DEFAULT '',
	`day_of_week` integer NOT NULL,
	`start_time` text NOT NULL DEFAULT '09:00',
	`end_time` text NOT NULL DEFAULT '17:00',
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `staff_time_off` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`user_id` text NOT NULL,
	`starts_at` integer NOT NULL,
	`ends_at` integer NOT NULL,
	`reason` text,
	`created_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`user_id`) REFERENCES `users`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `service_packages` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`description` text,
	`price` numeric NOT NULL DEFAULT 0,
	`session_count` integer NOT NULL DEFAULT 1,
	`valid_days` integer,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `customer_packages` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`customer_id` text NOT NULL,
	`package_id` text NOT NULL,
	`sessions_remaining` integer NOT NULL DEFAULT 0,
	`purchased_at` integer NOT NULL,
	`expires_at` integer,
	`created_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`customer_id`) REFERENCES `customers`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`package_id`) REFERENCES `service_packages`(`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `appointments_location_date_idx` ON `appointments` (`tenant_id`,`location_id`,`scheduled_at`);
CREATE INDEX IF NOT EXISTS `appointments_staff_date_idx` ON `appointments` (`tenant_id`,`staff_id`,`scheduled_at`);
CREATE INDEX IF NOT EXISTS `staff_schedules_staff_idx` ON `staff_schedules` (`tenant_id`,`staff_id`);
