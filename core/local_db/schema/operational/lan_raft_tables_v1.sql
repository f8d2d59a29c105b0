CREATE TABLE IF NOT EXISTS `lan_raft_state` (
	`id` integer PRIMARY KEY CHECK (id = 1),
	`current_term` integer NOT NULL DEFAULT 0,
	`voted_for` text,
	`roster_epoch` integer NOT NULL DEFAULT 0,
	`last_applied_seq` integer NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS `lan_alloc_log` (
	`seq` integer PRIMARY KEY NOT NULL,
	`term` integer NOT NULL,
	`entry_version` integer NOT NULL DEFAULT 1,
	`kind` text NOT NULL,
	`payload` text NOT NULL,
	`committed` integer NOT NULL DEFAULT 0,
	`created_at` integer NOT NULL
);
CREATE INDEX IF NOT EXISTS `lan_alloc_log_committed_idx` ON `lan_alloc_log` (`committed`,`seq`);

CREATE TABLE IF NOT EXISTS `lan_raft_snapshot` (
	`id` integer PRIMARY KEY CHECK (id = 1),
	`last_included_seq` integer NOT NULL,
	`last_included_term` integer NOT NULL,
	`document` text NOT NULL,
	`created_at` integer NOT NULL
);
