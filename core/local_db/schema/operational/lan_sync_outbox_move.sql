INSERT OR IGNORE INTO sync_outbox (change_id, sequence, entity_key, fingerprint, payload, state, attempts, next_attempt_at, created_at, updated_at)
SELECT lower(hex(randomblob(16))), sequence, entity_key, fingerprint, json_object('entityType', entity_type, 'entityId', entity_id, 'operation', operation), 'pending', 0, 0, created_at, created_at FROM sync_pending_changes;
DELETE FROM sync_pending_changes;
