CREATE TABLE IF NOT EXISTS `product_variants` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`product_id` text NOT NULL,
	`name` text,
	`price` numeric,
	`sku` text,
	`barcode` text,
	`price_override` numeric,
	`cost_price_override` numeric,
	`stock_quantity` integer NOT NULL DEFAULT 0,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`product_id`) REFERENCES `products`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `composite_product_components` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`parent_product_id` text NOT NULL,
	`component_product_id` text NOT NULL,
	`quantity` numeric NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`parent_product_id`) REFERENCES `products`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`component_product_id`) REFERENCES `products`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `inventory_transfers` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`from_location_id` text NOT NULL,
	`to_location_id` text NOT NULL,
	`transfer_number` text NOT NULL,
	`status` integer NOT NULL DEFAULT 1,
	`notes` text,
	`approved_at` integer,
	`approved_by` text,
	`fulfilled_at` integer,
	`fulfilled_by` text,
	`cancelled_at` integer,
	`cancelled_by` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`from_location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`to_location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `inventory_transfer_items` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`transfer_id` text NOT NULL,
	`product_id` text NOT NULL,
	`quantity_requested` integer NOT NULL,
	`quantity_fulfilled` integer NOT NULL DEFAULT 0,
	`notes` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`transfer_id`) REFERENCES `inventory_transfers`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`product_id`) REFERENCES `products`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `stocktake_sessions` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`stocktake_number` text NOT NULL,
	`status` text NOT NULL DEFAULT 'draft',
	`scope_json` text NOT NULL DEFAULT '{}',
	`notes` text,
	`started_at` integer,
	`submitted_at` integer,
	`submitted_by` text,
	`approved_at` integer,
	`approved_by` text,
	`posted_at` integer,
	`posted_by` text,
	`cancelled_at` integer,
	`cancelled_by` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `stocktake_lines` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`stocktake_id` text NOT NULL,
	`location_id` text NOT NULL,
	`product_id` text NOT NULL,
	`expected_quantity` numeric NOT NULL DEFAULT 0,
	`counted_quantity` numeric NOT NULL DEFAULT 0,
	`variance_quantity` numeric NOT NULL DEFAULT 0,
	`unit_cost` numeric NOT NULL DEFAULT 0,
	`variance_value` numeric NOT NULL DEFAULT 0,
	`reason` text,
	`counted_at` integer,
	`counted_by` text,
	`approved_at` integer,
	`approved_by` text,
	`posted_at` integer,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`stocktake_id`) REFERENCES `stocktake_sessions`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `inventory_reservations` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`product_id` text NOT NULL,
	`quantity_reserved` numeric NOT NULL DEFAULT 0,
	`status` text NOT NULL DEFAULT 'active',
	`reference_type` text,
	`reference_id` text,
	`expires_at` integer,
	`released_at` integer,
	`released_by` text,
	`notes` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `supplier_catalog_items` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`vendor_id` text NOT NULL,
	`product_id` text NOT NULL,
	`supplier_sku` text,
	`supplier_name` text,
	`unit_cost` numeric NOT NULL DEFAULT 0,
	`minimum_order_quantity` numeric NOT NULL DEFAULT 1,
	`lead_time_days` integer NOT NULL DEFAULT 0,
	`is_preferred` integer NOT NULL DEFAULT 0,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`vendor_id`) REFERENCES `vendors`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`product_id`) REFERENCES `products`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `reorder_suggestions` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`product_id` text NOT NULL,
	`vendor_id` text,
	`current_quantity` numeric NOT NULL DEFAULT 0,
	`reorder_point` numeric NOT NULL DEFAULT 0,
	`suggested_quantity` numeric NOT NULL DEFAULT 0,
	`status` text NOT NULL DEFAULT 'open',
	`reason` text,
	`generated_at` integer NOT NULL,
	`converted_purchase_order_id` text,
	`dismissed_at` integer,
	`dismissed_by` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`product_id`) REFERENCES `products`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`vendor_id`) REFERENCES `vendors`(`id`) ON DELETE NO ACTION,
	FOREIGN KEY (`converted_purchase_order_id`) REFERENCES `purchase_orders`(`id`) ON DELETE NO ACTION
);

CREATE TABLE IF NOT EXISTS `wastage_logs` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`product_id` text NOT NULL,
	`quantity` numeric NOT NULL DEFAULT 0,
	`unit_cost` numeric NOT NULL DEFAULT 0,
	`reason` text NOT NULL,
	`reference_type` text,
	`reference_id` text,
	`status` text NOT NULL DEFAULT 'posted',
	`occurred_at` integer NOT NULL,
	`approved_at` integer,
	`approved_by` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`product_id`) REFERENCES `products`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `recall_records` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`recall_number` text NOT NULL,
	`title` text NOT NULL,
	`reason` text,
	`status` text NOT NULL DEFAULT 'open',
	`supplier_reference` text,
	`effective_at` integer NOT NULL,
	`closed_at` integer,
	`closed_by` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `recall_items` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`recall_id` text NOT NULL,
	`product_id` text NOT NULL,
	`batch_number` text,
	`lot_number` text,
	`affected_quantity` numeric NOT NULL DEFAULT 0,
	`disposition` text NOT NULL DEFAULT 'hold',
	`notes` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`recall_id`) REFERENCES `recall_records`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `fx_rates` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`from_currency` text NOT NULL,
	`to_currency` text NOT NULL,
	`rate` numeric NOT NULL,
	`effective_at` integer NOT NULL,
	`source` text NOT NULL DEFAULT 'manual',
	`created_at` integer NOT NULL,
	`created_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `product_variants_product_idx` ON `product_variants` (`tenant_id`,`product_id`);
CREATE INDEX IF NOT EXISTS `product_variants_barcode_idx` ON `product_variants` (`tenant_id`,`barcode`);
CREATE UNIQUE INDEX IF NOT EXISTS `composite_components_pair_idx` ON `composite_product_components` (`parent_product_id`,`component_product_id`);
CREATE INDEX IF NOT EXISTS `inventory_transfers_tenant_status_idx` ON `inventory_transfers` (`tenant_id`,`status`,`created_at`);
CREATE INDEX IF NOT EXISTS `inventory_transfer_items_transfer_idx` ON `inventory_transfer_items` (`transfer_id`);
CREATE INDEX IF NOT EXISTS `inventory_transfer_items_product_idx` ON `inventory_transfer_items` (`tenant_id`,`product_id`);
CREATE INDEX IF NOT EXISTS `stocktake_sessions_tenant_status_idx` ON `stocktake_sessions` (`tenant_id`,`location_id`,`status`,`created_at`);
CREATE UNIQUE INDEX IF NOT EXISTS `stocktake_lines_session_product_idx` ON `stocktake_lines` (`stocktake_id`,`product_id`);
CREATE INDEX IF NOT EXISTS `stocktake_lines_tenant_location_idx` ON `stocktake_lines` (`tenant_id`,`location_id`);
CREATE INDEX IF NOT EXISTS `inventory_reservations_lookup_idx` ON `inventory_reservations` (`tenant_id`,`location_id`,`product_id`,`status`);
CREATE UNIQUE INDEX IF NOT EXISTS `supplier_catalog_vendor_product_idx` ON `supplier_catalog_items` (`tenant_id`,`vendor_id`,`product_id`);
CREATE INDEX IF NOT EXISTS `supplier_catalog_product_idx` ON `supplier_catalog_items` (`tenant_id`,`product_id`,`is_preferred`);
CREATE INDEX IF NOT EXISTS `reorder_suggestions_tenant_status_idx` ON `reorder_suggestions` (`tenant_id`,`location_id`,`status`,`generated_at`);
CREATE INDEX IF NOT EXISTS `wastage_logs_tenant_location_idx` ON `wastage_logs` (`tenant_id`,`location_id`,`occurred_at`);
CREATE INDEX IF NOT EXISTS `recall_records_tenant_status_idx` ON `recall_records` (`tenant_id`,`status`,`effective_at`);
CREATE INDEX IF NOT EXISTS `recall_items_recall_idx` ON `recall_items` (`recall_id`,`product_id`);
CREATE INDEX IF NOT EXISTS `fx_rates_pair_idx` ON `fx_rates` (`tenant_id`,`from_currency`,`to_currency`,`effective_at`);
