CREATE TABLE IF NOT EXISTS `invoices` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`invoice_number` text NOT NULL,
	`customer_id` text,
	`issue_date` integer NOT NULL,
	`due_date` integer NOT NULL,
	`terms_days` integer NOT NULL DEFAULT 30,
	`po_number` text,
	`currency` text NOT NULL DEFAULT 'PKR',
	`subtotal_amount` numeric NOT NULL DEFAULT 0,
	`tax_amount` numeric NOT NULL DEFAULT 0,
	`discount_amount` numeric NOT NULL DEFAULT 0,
	`total_amount` numeric NOT NULL DEFAULT 0,
	`amount_paid` numeric NOT NULL DEFAULT 0,
	`status` integer NOT NULL DEFAULT 1,
	`notes` text,
	`billing_address` text,
	`sent_at` integer,
	`fully_paid_at` integer,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `invoice_items` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`invoice_id` text NOT NULL,
	`product_id` text,
	`description` text NOT NULL,
	`unit_price` numeric NOT NULL DEFAULT 0,
	`quantity` numeric NOT NULL DEFAULT 1,
	`tax_rate` numeric NOT NULL DEFAULT 0,
	`line_total` numeric NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL,
	`created_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`invoice_id`) REFERENCES `invoices`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `invoice_payments` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`invoice_id` text NOT NULL,
	`paid_at` integer NOT NULL,
	`amount` numeric NOT NULL,
	`method` integer NOT NULL DEFAULT 1,
	`reference_number` text,
	`notes` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`invoice_id`) REFERENCES `invoices`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `recurring_invoice_templates` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`name` text NOT NULL,
	`customer_id` text,
	`interval` integer NOT NULL DEFAULT 3,
	`next_run_at` integer NOT NULL,
	`end_at` integer,
	`terms_days` integer NOT NULL DEFAULT 30,
	`currency` text NOT NULL DEFAULT 'PKR',
	`notes` text,
	`is_active` integer NOT NULL DEFAULT 1,
	`last_run_at` integer,
	`generated_count` integer NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `recurring_invoice_template_items` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text,
	`template_id` text NOT NULL,
	`product_id` text,
	`description` text NOT NULL DEFAULT 'Item',
	`quantity` numeric NOT NULL DEFAULT 1,
	`unit_price` numeric NOT NULL DEFAULT 0,
	`tax_rate` numeric NOT NULL DEFAULT 0,
	`tax_amount` numeric NOT NULL DEFAULT 0,
	`line_total` numeric NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL DEFAULT (cast((julianday('now') - 2440587.5)*86400000 as integer))
);

CREATE TABLE IF NOT EXISTS `invoicing_documents` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`document_number` text NOT NULL,
	`document_type` text NOT NULL,
	`status` text NOT NULL DEFAULT 'draft',
	`customer_id` text,
	`source_document_id` text,
	`converted_invoice_id` text,
	`issue_date` integer NOT NULL,
	`expiry_date` integer,
	`currency` text NOT NULL DEFAULT 'PKR',
	`subtotal_amount` numeric NOT NULL DEFAULT 0,
	`tax_amount` numeric NOT NULL DEFAULT 0,
	`adjustment_amount` numeric NOT NULL DEFAULT 0,
	`total_amount` numeric NOT NULL DEFAULT 0,
	`approval_status` text NOT NULL DEFAULT 'not_required',
	`approved_at` integer,
	`approved_by` text,
	`payment_link_token` text,
	`payment_link_expires_at` integer,
	`portal_token` text,
	`next_reminder_at` integer,
	`last_reminder_at` integer,
	`reminder_count` integer NOT NULL DEFAULT 0,
	`project_code` text,
	`contract_reference` text,
	`milestone_name` text,
	`retainer_amount` numeric NOT NULL DEFAULT 0,
	`billable_time_amount` numeric NOT NULL DEFAULT 0,
	`billable_expense_amount` numeric NOT NULL DEFAULT 0,
	`notes` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `invoicing_document_lines` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`document_id` text NOT NULL,
	`product_id` text,
	`description` text NOT NULL,
	`quantity` numeric NOT NULL DEFAULT 1,
	`unit_price` numeric NOT NULL DEFAULT 0,
	`tax_rate` numeric NOT NULL DEFAULT 0,
	`line_total` numeric NOT NULL DEFAULT 0,
	`billable_kind` text,
	`service_date` integer,
	`created_at` integer NOT NULL,
	`created_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`document_id`) REFERENCES `invoicing_documents`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `customer_balance_adjustments` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`customer_id` text,
	`document_id` text,
	`adjustment_type` text NOT NULL,
	`amount` numeric NOT NULL DEFAULT 0,
	`reason` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `recurring_invoice_template_items_template_idx` ON `recurring_invoice_template_items` (`template_id`);
CREATE INDEX IF NOT EXISTS `invoices_tenant_status_idx` ON `invoices` (`tenant_id`,`status`,`due_date`);
CREATE INDEX IF NOT EXISTS `invoices_tenant_customer_idx` ON `invoices` (`tenant_id`,`customer_id`);
CREATE INDEX IF NOT EXISTS `invoice_items_invoice_idx` ON `invoice_items` (`invoice_id`);
CREATE INDEX IF NOT EXISTS `invoice_payments_invoice_idx` ON `invoice_payments` (`invoice_id`,`paid_at`);
CREATE INDEX IF NOT EXISTS `invoicing_documents_tenant_type_status_idx` ON `invoicing_documents` (`tenant_id`,`document_type`,`status`);
CREATE INDEX IF NOT EXISTS `invoicing_documents_tenant_customer_idx` ON `invoicing_documents` (`tenant_id`,`customer_id`);
CREATE INDEX IF NOT EXISTS `invoicing_documents_source_idx` ON `invoicing_documents` (`source_document_id`);
CREATE INDEX IF NOT EXISTS `invoicing_document_lines_document_idx` ON `invoicing_document_lines` (`document_id`);
CREATE INDEX IF NOT EXISTS `customer_balance_adjustments_tenant_customer_idx` ON `customer_balance_adjustments` (`tenant_id`,`customer_id`);
CREATE INDEX IF NOT EXISTS `customer_balance_adjustments_document_idx` ON `customer_balance_adjustments` (`document_id`);
