CREATE TABLE IF NOT EXISTS `lan_roster` (
	`roster_epoch` integer PRIMARY KEY NOT NULL,
	`document` text NOT NULL,
	`received_at` integer NOT NULL
);

CREATE TABLE IF NOT EXISTS `lan_pki` (
	`id` integer PRIMARY KEY CHECK (id = 1),
	`document` text NOT NULL,
	`updated_at` integer NOT NULL
);
