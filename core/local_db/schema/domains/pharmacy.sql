CREATE TABLE IF NOT EXISTS `product_batches` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`product_id` text NOT NULL,
	`location_id` text NOT NULL,
	`batch_number` text NOT NULL,
	`lot_number` text,
	`manufacture_date` integer,
	`expiry_date` integer NOT NULL,
	`quantity` integer NOT NULL DEFAULT 0,
	`status` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `prescriptions` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`customer_id` text,
	`doctor_name` text NOT NULL,
	`doctor_registration_no` text,
	`issued_at` integer NOT NULL,
	`notes` text,
	`status` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `prescription_items` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`prescription_id` text NOT NULL,
	`product_id` text NOT NULL,
	`dosage` text NOT NULL,
	`frequency` text,
	`duration` text,
	`quantity_prescribed` integer NOT NULL,
	`quantity_dispensed` integer NOT NULL DEFAULT 0,
	`refills` integer NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`prescription_id`) REFERENCES `prescriptions`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`product_id`) REFERENCES `products`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `pharmacy_patient_profiles` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`customer_id` text NOT NULL,
	`medical_record_no` text,
	`active_medications` text,
	`medication_notes` text,
	`allergy_notes` text,
	`is_pregnant` integer NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `pharmacy_patient_allergies` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`customer_id` text NOT NULL,
	`allergen` text NOT NULL,
	`allergen_type` text NOT NULL DEFAULT 'drug',
	`severity` text NOT NULL DEFAULT 'unknown',
	`reaction` text,
	`status` text NOT NULL DEFAULT 'active',
	`recorded_at` integer NOT NULL,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `pharmacy_drug_interaction_rules` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`product_id` text,
	`generic_name` text,
	`interacting_product_id` text,
	`interacting_generic_name` text,
	`contraindication_type` text NOT NULL DEFAULT 'interaction',
	`severity` text NOT NULL DEFAULT 'warning',
	`warning_message` text NOT NULL,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `pharmacy_formulary_entries` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`product_id` text,
	`generic_name` text NOT NULL,
	`brand_name` text,
	`strength` text,
	`form` text,
	`therapeutic_class` text,
	`substitution_group` text,
	`is_preferred` integer NOT NULL DEFAULT 0,
	`is_controlled` integer NOT NULL DEFAULT 0,
	`requires_cold_chain` integer NOT NULL DEFAULT 0,
	`status` text NOT NULL DEFAULT 'active',
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `pharmacy_insurance_payers` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`payer_name` text NOT NULL,
	`payer_type` text NOT NULL DEFAULT 'insurance',
	`policy_number` text,
	`contact_phone` text,
	`approval_required` integer NOT NULL DEFAULT 0,
	`copay_percent` numeric,
	`status` text NOT NULL DEFAULT 'active',
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `pharmacy_claims` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`payer_id` text,
	`customer_id` text,
	`prescription_id` text,
	`order_id` text,
	`claim_number` text NOT NULL,
	`gross_amount` numeric NOT NULL DEFAULT 0,
	`covered_amount` numeric NOT NULL DEFAULT 0,
	`copay_amount` numeric NOT NULL DEFAULT 0,
	`approval_code` text,
	`status` text NOT NULL DEFAULT 'draft',
	`submitted_at` integer,
	`approved_at` integer,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `pharmacy_controlled_substance_approvals` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`product_id` text NOT NULL,
	`prescription_id` text,
	`order_id` text,
	`customer_id` text,
	`schedule` text NOT NULL,
	`quantity` integer NOT NULL DEFAULT 1,
	`approval_reason` text NOT NULL,
	`approving_user_id` text,
	`signature_reference` text,
	`status` text NOT NULL DEFAULT 'pending',
	`approved_at` integer,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `pharmacy_batch_recalls` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`recall_number` text NOT NULL,
	`product_id` text,
	`batch_number` text,
	`lot_number` text,
	`reason` text NOT NULL,
	`exposure_summary` text,
	`affected_stock_quantity` integer NOT NULL DEFAULT 0,
	`affected_customer_count` integer NOT NULL DEFAULT 0,
	`status` text NOT NULL DEFAULT 'open',
	`effective_at` integer NOT NULL,
	`closed_at` integer,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `pharmacy_refill_reminders` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`customer_id` text NOT NULL,
	`prescription_id` text,
	`product_id` text NOT NULL,
	`refill_number` integer NOT NULL DEFAULT 0,
	`refill_limit` integer NOT NULL DEFAULT 0,
	`quantity_authorized` integer NOT NULL DEFAULT 0,
	`quantity_filled` integer NOT NULL DEFAULT 0,
	`next_refill_at` integer NOT NULL,
	`reminder_status` text NOT NULL DEFAULT 'scheduled',
	`partial_fill_reason` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	`updated_at` integer,
	`updated_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `pharmacy_cold_chain_logs` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text,
	`product_id` text,
	`batch_id` text,
	`device_id` text,
	`temperature_celsius` numeric NOT NULL,
	`min_allowed_celsius` numeric,
	`max_allowed_celsius` numeric,
	`status` text NOT NULL DEFAULT 'in-range',
	`recorded_at` integer NOT NULL,
	`notes` text,
	`created_at` integer NOT NULL,
	`created_by` text,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS `product_batches_product_expiry_idx` ON `product_batches` (`product_id`,`expiry_date`);
CREATE INDEX IF NOT EXISTS `prescription_items_prescription_idx` ON `prescription_items` (`prescription_id`);
CREATE INDEX IF NOT EXISTS `prescriptions_customer_idx` ON `prescriptions` (`customer_id`);
CREATE INDEX IF NOT EXISTS `pharmacy_patient_profiles_customer_idx` ON `pharmacy_patient_profiles` (`tenant_id`,`customer_id`);
CREATE INDEX IF NOT EXISTS `pharmacy_patient_allergies_customer_idx` ON `pharmacy_patient_allergies` (`tenant_id`,`customer_id`,`status`);
CREATE INDEX IF NOT EXISTS `pharmacy_drug_interaction_rules_tenant_idx` ON `pharmacy_drug_interaction_rules` (`tenant_id`,`is_active`);
CREATE INDEX IF NOT EXISTS `pharmacy_formulary_entries_group_idx` ON `pharmacy_formulary_entries` (`tenant_id`,`substitution_group`,`status`);
CREATE INDEX IF NOT EXISTS `pharmacy_insurance_payers_tenant_idx` ON `pharmacy_insurance_payers` (`tenant_id`,`status`);
CREATE INDEX IF NOT EXISTS `pharmacy_claims_status_idx` ON `pharmacy_claims` (`tenant_id`,`status`,`created_at`);
CREATE INDEX IF NOT EXISTS `pharmacy_controlled_approvals_status_idx` ON `pharmacy_controlled_substance_approvals` (`tenant_id`,`status`,`created_at`);
CREATE INDEX IF NOT EXISTS `pharmacy_batch_recalls_status_idx` ON `pharmacy_batch_recalls` (`tenant_id`,`status`,`effective_at`);
CREATE INDEX IF NOT EXISTS `pharmacy_refill_reminders_due_idx` ON `pharmacy_refill_reminders` (`tenant_id`,`reminder_status`,`next_refill_at`);
CREATE INDEX IF NOT EXISTS `pharmacy_cold_chain_logs_status_idx` ON `pharmacy_cold_chain_logs` (`tenant_id`,`status`,`recorded_at`);
