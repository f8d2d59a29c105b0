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
	`created_at` text NOT NULL
);
CREATE INDEX IF NOT EXISTS `fiscal_exchange_logs_tenant_created_idx` ON `fiscal_exchange_logs` (`tenant_id`,`created_at`);
CREATE INDEX IF NOT EXISTS `fiscal_exchange_logs_order_idx` ON `fiscal_exchange_logs` (`order_id`);
