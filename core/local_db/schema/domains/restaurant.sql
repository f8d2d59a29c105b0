CREATE TABLE IF NOT EXISTS `dining_tables` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`name` text NOT NULL,
	`capacity` integer NOT NULL DEFAULT 4,
	`floor_name` text NOT NULL DEFAULT 'Main floor',
	`area_name` text NOT NULL DEFAULT 'Main dining',
	`layout_x` numeric NOT NULL DEFAULT 10,
	`layout_y` numeric NOT NULL DEFAULT 10,
	`layout_width` numeric NOT NULL DEFAULT 18,
	`layout_height` numeric NOT NULL DEFAULT 14,
	`rotation` numeric NOT NULL DEFAULT 0,
	`shape` text NOT NULL DEFAULT 'rectangle',
	`status` integer NOT NULL DEFAULT 1,
	`current_order_id` text,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `restaurant_floor_areas` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`floor_name` text NOT NULL DEFAULT 'Main floor',
	`name` text NOT NULL,
	`layout_x` numeric NOT NULL DEFAULT 5,
	`layout_y` numeric NOT NULL DEFAULT 5,
	`layout_width` numeric NOT NULL DEFAULT 35,
	`layout_height` numeric NOT NULL DEFAULT 30,
	`color` text NOT NULL DEFAULT 'slate',
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `modifier_groups` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`min_select` integer NOT NULL DEFAULT 0,
	`max_select` integer NOT NULL DEFAULT 1,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `modifiers` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`modifier_group_id` text NOT NULL,
	`name` text NOT NULL,
	`price_delta` numeric NOT NULL DEFAULT 0,
	`sort_order` integer NOT NULL DEFAULT 0,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`modifier_group_id`) REFERENCES `modifier_groups`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `product_modifier_groups` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`product_id` text NOT NULL,
	`modifier_group_id` text NOT NULL,
	`created_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`product_id`) REFERENCES `products`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`modifier_group_id`) REFERENCES `modifier_groups`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `restaurant_menu_boards` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`kind` text NOT NULL DEFAULT 'alacarte',
	`description` text NOT NULL DEFAULT '',
	`discount_percent` numeric NOT NULL DEFAULT 0,
	`is_active` integer NOT NULL DEFAULT 0,
	`sort_order` integer NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `restaurant_menu_board_categories` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`menu_board_id` text NOT NULL,
	`category_id` text NOT NULL,
	`sort_order` integer NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`menu_board_id`) REFERENCES `restaurant_menu_boards`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`category_id`) REFERENCES `categories`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `restaurant_menu_board_products` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`menu_board_id` text NOT NULL,
	`product_id` text NOT NULL,
	`sort_order` integer NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`menu_board_id`) REFERENCES `restaurant_menu_boards`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`product_id`) REFERENCES `products`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `order_item_modifiers` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`order_item_id` text NOT NULL,
	`modifier_id` text,
	`name` text NOT NULL,
	`price_delta` numeric NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`order_item_id`) REFERENCES `order_items`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`modifier_id`) REFERENCES `modifiers`(`id`) ON DELETE SET NULL
);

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
CREATE INDEX IF NOT EXISTS `restaurant_floor_areas_location_idx` ON `restaurant_floor_areas` (`tenant_id`,`location_id`,`floor_name`,`is_active`);
CREATE INDEX IF NOT EXISTS `product_modifier_groups_group_product_idx` ON `product_modifier_groups` (`modifier_group_id`,`product_id`);
CREATE INDEX IF NOT EXISTS `restaurant_menu_boards_tenant_active_idx` ON `restaurant_menu_boards` (`tenant_id`,`is_active`,`sort_order`);
CREATE UNIQUE INDEX IF NOT EXISTS `restaurant_menu_board_categories_scope_idx` ON `restaurant_menu_board_categories` (`tenant_id`,`menu_board_id`,`category_id`);
CREATE UNIQUE INDEX IF NOT EXISTS `restaurant_menu_board_categories_pair_idx` ON `restaurant_menu_board_categories` (`menu_board_id`,`category_id`);
CREATE UNIQUE INDEX IF NOT EXISTS `restaurant_menu_board_products_scope_idx` ON `restaurant_menu_board_products` (`tenant_id`,`menu_board_id`,`product_id`);
CREATE UNIQUE INDEX IF NOT EXISTS `restaurant_menu_board_products_pair_idx` ON `restaurant_menu_board_products` (`menu_board_id`,`product_id`);
CREATE UNIQUE INDEX IF NOT EXISTS `order_pad_state_scope_idx` ON `order_pad_state` (`tenant_id`,`register_id`,`location_id`);
