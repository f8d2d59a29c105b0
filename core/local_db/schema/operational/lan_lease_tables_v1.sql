CREATE TABLE IF NOT EXISTS `lan_leases` (
	`lease_id` text PRIMARY KEY NOT NULL,
	`kind` text NOT NULL,
	`scope` text NOT NULL,
	`range_start` integer,
	`range_end` integer,
	`next_unused` integer,
	`quantity` real,
	`issued_term` integer NOT NULL DEFAULT 0,
	`issued_at_mono` integer NOT NULL,
	`ttl_ms` integer NOT NULL,
	`status` text NOT NULL DEFAULT 'active',
	`branch_prefix` text NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS `lan_leases_scope_idx` ON `lan_leases` (`kind`,`scope`,`status`,`range_start`);

CREATE TABLE IF NOT EXISTS `lan_lease_spends` (
	`spend_id` text PRIMARY KEY NOT NULL,
	`lease_id` text NOT NULL,
	`value` text NOT NULL,
	`spent_at` integer NOT NULL,
	`synced` integer NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS `lan_lease_spends_lease_idx` ON `lan_lease_spends` (`lease_id`,`spent_at`);
