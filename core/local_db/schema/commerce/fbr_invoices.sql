CREATE TABLE IF NOT EXISTS `fbr_invoices` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`order_id` text NOT NULL,
	`status` integer NOT NULL DEFAULT 1,
	`fbr_invoice_number` text,
	`pos_id` text,
	`invoice_type` integer NOT NULL DEFAULT 1,
	`total_amount` numeric NOT NULL DEFAULT 0,
	`tax_amount` numeric NOT NULL DEFAULT 0,
	`error_message` text,
	`attempts` integer NOT NULL DEFAULT 0,
	`last_attempt_at` integer,
	`next_retry_at` integer,
	`submitted_at` integer,
	`response_code` text,
	`response_message` text,
	`response_invoice_number` text,
	`line_snapshot` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`order_id`) REFERENCES `orders`(`id`) ON DELETE NO ACTION
);

CREATE TABLE IF NOT EXISTS `fiscal_exchange_logs` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`order_id` text NOT NULL,
	`invoice_record_id` text NOT NULL,
	`attempt` integer NOT NULL,
	`runtime` text NOT NULL,
	`revenue_authority` integer NOT NULL,
	`pos_id` text,
	`endpoint` text NOT NULL,
	`request_payload` text NOT NULL,
	`response_payload` text,
	`http_status` integer,
	`success` integer NOT NULL DEFAULT 0,
	`error_message` text,
	`created_at` integer NOT NULL,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`order_id`) REFERENCES `orders`(`id`) ON DELETE NO ACTION,
	FOREIGN KEY (`invoice_record_id`) REFERENCES `fbr_invoices`(`id`) ON DELETE NO ACTION
);
CREATE UNIQUE INDEX IF NOT EXISTS `fbr_invoices_tenant_order_unique_idx` ON `fbr_invoices` (`tenant_id`,`order_id`);
CREATE INDEX IF NOT EXISTS `fbr_invoices_status_retry_idx` ON `fbr_invoices` (`tenant_id`,`status`,`next_retry_at`);
CREATE INDEX IF NOT EXISTS `fbr_invoices_order_idx` ON `fbr_invoices` (`order_id`);
CREATE UNIQUE INDEX IF NOT EXISTS `fbr_invoices_tenant_number_unique_idx` ON `fbr_invoices` (`tenant_id`,`fbr_invoice_number`) WHERE fbr_invoice_number IS NOT NULL AND fbr_invoice_number <> '';
CREATE INDEX IF NOT EXISTS `fiscal_exchange_logs_tenant_created_idx` ON `fiscal_exchange_logs` (`tenant_id`,`created_at`);
CREATE INDEX IF NOT EXISTS `fiscal_exchange_logs_order_idx` ON `fiscal_exchange_logs` (`order_id`);
CREATE INDEX IF NOT EXISTS `fiscal_exchange_logs_invoice_idx` ON `fiscal_exchange_logs` (`tenant_id`,`invoice_record_id`,`created_at`);
