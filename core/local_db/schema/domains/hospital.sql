CREATE TABLE IF NOT EXISTS `patients` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`medical_record_number` text NOT NULL,
	`full_name` text NOT NULL,
	`date_of_birth` text,
	`gender` text,
	`phone_number` text,
	`emergency_contact_name` text,
	`emergency_contact_phone` text,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `hospital_wards` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`name` text NOT NULL,
	`type` text NOT NULL,
	`bed_capacity` integer NOT NULL DEFAULT 0,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `hospital_beds` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`ward_id` text NOT NULL,
	`bed_number` text NOT NULL,
	`status` text NOT NULL DEFAULT 'available',
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`ward_id`) REFERENCES `hospital_wards`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `patient_encounters` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`patient_id` text NOT NULL,
	`location_id` text NOT NULL,
	`encounter_type` text NOT NULL,
	`encountered_at` integer NOT NULL,
	`attending_user_id` text,
	`diagnosis_notes` text,
	`status` text NOT NULL DEFAULT 'open',
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`patient_id`) REFERENCES `patients`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `patient_admissions` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`patient_id` text NOT NULL,
	`encounter_id` text NOT NULL,
	`bed_id` text,
	`admitted_at` integer NOT NULL,
	`discharged_at` integer,
	`status` text NOT NULL DEFAULT 'admitted',
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`patient_id`) REFERENCES `patients`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`encounter_id`) REFERENCES `patient_encounters`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`bed_id`) REFERENCES `hospital_beds`(`id`) ON DELETE SET NULL
);

CREATE TABLE IF NOT EXISTS `clinical_orders` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`encounter_id` text NOT NULL,
	`order_type` text NOT NULL,
	`order_text` text NOT NULL,
	`status` text NOT NULL DEFAULT 'active',
	`ordered_by_user_id` text,
	`ordered_at` integer NOT NULL,
	`completed_at` integer,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`encounter_id`) REFERENCES `patient_encounters`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `hospital_service_catalog_items` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`service_category` text NOT NULL,
	`service_code` text NOT NULL,
	`service_name` text NOT NULL,
	`default_price` numeric NOT NULL DEFAULT 0,
	`is_active` integer NOT NULL DEFAULT 1,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS `hospital_billable_services` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`patient_id` text,
	`encounter_id` text,
	`admission_id` text,
	`service_catalog_item_id` text,
	`service_category` text NOT NULL,
	`service_name` text NOT NULL,
	`quantity` numeric NOT NULL DEFAULT 1,
	`unit_price` numeric NOT NULL DEFAULT 0,
	`total_amount` numeric NOT NULL DEFAULT 0,
	`status` text NOT NULL DEFAULT 'posted',
	`source_order_id` text,
	`created_by_user_id` text,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`patient_id`) REFERENCES `patients`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`encounter_id`) REFERENCES `patient_encounters`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`admission_id`) REFERENCES `patient_admissions`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`service_catalog_item_id`) REFERENCES `hospital_service_catalog_items`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`source_order_id`) REFERENCES `orders`(`id`) ON DELETE SET NULL
);

CREATE TABLE IF NOT EXISTS `hospital_payer_claims` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`patient_id` text,
	`encounter_id` text,
	`admission_id` text,
	`payer_name` text NOT NULL,
	`payer_type` text NOT NULL DEFAULT 'insurance',
	`policy_number` text,
	`claim_reference` text,
	`approval_reference` text,
	`claim_amount` numeric NOT NULL DEFAULT 0,
	`approved_amount` numeric NOT NULL DEFAULT 0,
	`copay_amount` numeric NOT NULL DEFAULT 0,
	`deposit_amount` numeric NOT NULL DEFAULT 0,
	`advance_payment_amount` numeric NOT NULL DEFAULT 0,
	`refund_amount` numeric NOT NULL DEFAULT 0,
	`patient_responsibility_amount` numeric NOT NULL DEFAULT 0,
	`insurer_responsibility_amount` numeric NOT NULL DEFAULT 0,
	`status` text NOT NULL DEFAULT 'pending',
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`patient_id`) REFERENCES `patients`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`encounter_id`) REFERENCES `patient_encounters`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`admission_id`) REFERENCES `patient_admissions`(`id`) ON DELETE SET NULL
);

CREATE TABLE IF NOT EXISTS `hospital_discharge_bills` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`patient_id` text,
	`encounter_id` text,
	`admission_id` text,
	`invoice_id` text,
	`bill_total` numeric NOT NULL DEFAULT 0,
	`paid_amount` numeric NOT NULL DEFAULT 0,
	`refund_amount` numeric NOT NULL DEFAULT 0,
	`discharge_target_at` integer,
	`bill_ready` integer NOT NULL DEFAULT 0,
	`ward_release_ready` integer NOT NULL DEFAULT 0,
	`status` text NOT NULL DEFAULT 'pending',
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`patient_id`) REFERENCES `patients`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`encounter_id`) REFERENCES `patient_encounters`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`admission_id`) REFERENCES `patient_admissions`(`id`) ON DELETE SET NULL
);

CREATE TABLE IF NOT EXISTS `hospital_clinical_tasks` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`patient_id` text,
	`encounter_id` text,
	`admission_id` text,
	`clinical_order_id` text,
	`task_type` text NOT NULL,
	`task_text` text NOT NULL,
	`assigned_user_id` text,
	`due_at` integer,
	`status` text NOT NULL DEFAULT 'open',
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`patient_id`) REFERENCES `patients`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`encounter_id`) REFERENCES `patient_encounters`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`admission_id`) REFERENCES `patient_admissions`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`clinical_order_id`) REFERENCES `clinical_orders`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`assigned_user_id`) REFERENCES `users`(`id`) ON DELETE SET NULL
);

CREATE TABLE IF NOT EXISTS `hospital_queue_tokens` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`patient_id` text,
	`encounter_id` text,
	`queue_name` text NOT NULL DEFAULT 'OPD',
	`token_number` text NOT NULL,
	`triage_level` text NOT NULL DEFAULT 'routine',
	`nurse_task` text,
	`status` text NOT NULL DEFAULT 'waiting',
	`called_at` integer,
	`completed_at` integer,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`patient_id`) REFERENCES `patients`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`encounter_id`) REFERENCES `patient_encounters`(`id`) ON DELETE SET NULL
);

CREATE TABLE IF NOT EXISTS `hospital_privacy_audit_events` (
	`id` text PRIMARY KEY NOT NULL,
	`tenant_id` text NOT NULL,
	`location_id` text NOT NULL,
	`patient_id` text,
	`encounter_id` text,
	`user_id` text,
	`privacy_scope` text NOT NULL,
	`audit_reason` text NOT NULL,
	`access_reviewed` integer NOT NULL DEFAULT 0,
	`reviewed_at` integer,
	`created_at` integer NOT NULL,
	`updated_at` integer,
	FOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`location_id`) REFERENCES `locations`(`id`) ON DELETE CASCADE,
	FOREIGN KEY (`patient_id`) REFERENCES `patients`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`encounter_id`) REFERENCES `patient_encounters`(`id`) ON DELETE SET NULL,
	FOREIGN KEY (`user_id`) REFERENCES `users`(`id`) ON DELETE SET NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS `patients_tenant_mrn_idx` ON `patients` (`tenant_id`,`medical_record_number`);
CREATE UNIQUE INDEX IF NOT EXISTS `hospital_beds_tenant_ward_number_idx` ON `hospital_beds` (`tenant_id`,`ward_id`,`bed_number`);
CREATE UNIQUE INDEX IF NOT EXISTS `hospital_service_catalog_code_idx` ON `hospital_service_catalog_items` (`tenant_id`,`location_id`,`service_code`);
CREATE INDEX IF NOT EXISTS `hospital_billable_services_patient_idx` ON `hospital_billable_services` (`tenant_id`,`patient_id`,`created_at`);
CREATE INDEX IF NOT EXISTS `hospital_payer_claims_status_idx` ON `hospital_payer_claims` (`tenant_id`,`status`,`created_at`);
CREATE INDEX IF NOT EXISTS `hospital_discharge_bills_status_idx` ON `hospital_discharge_bills` (`tenant_id`,`status`,`created_at`);
CREATE INDEX IF NOT EXISTS `hospital_clinical_tasks_status_idx` ON `hospital_clinical_tasks` (`tenant_id`,`status`,`due_at`);
CREATE INDEX IF NOT EXISTS `hospital_queue_tokens_status_idx` ON `hospital_queue_tokens` (`tenant_id`,`status`,`created_at`);
CREATE INDEX IF NOT EXISTS `hospital_privacy_audit_events_pending_idx` ON `hospital_privacy_audit_events` (`tenant_id`,`access_reviewed`,`created_at`);
