-- sync_device: a store numbers its outgoing changes through exactly one store_server device.
-- Bills committed at the same moment on two tills could each create one; two counters then
-- issued the same sequences for one store. Fold every extra device into the store's oldest
-- (time-ordered ids sort by age), then let the database refuse a second one.
CREATE TEMP TABLE sync_device_merge ON COMMIT DROP AS
SELECT d.id AS dup_id, k.id AS keep_id
  FROM sync_device d
 CROSS JOIN LATERAL (
        SELECT k.id
          FROM sync_device k
         WHERE k.store_id = d.store_id
           AND k.kind = 'store_server'
         ORDER BY k.id
         LIMIT 1) k
 WHERE d.kind = 'store_server'
   AND d.id <> k.id;

-- sync_outbox: the extra devices' entries continue the kept device's numbering, in the order they
-- were recorded, above anything the kept device has issued
UPDATE sync_outbox o
   SET device_id = r.keep_id,
       sequence = r.new_sequence
  FROM (SELECT o2.device_id,
               o2.sequence,
               m.keep_id,
               GREATEST(kd.last_sequence,
                        COALESCE((SELECT max(ko.sequence) FROM sync_outbox ko WHERE ko.device_id = m.keep_id), 0))
                   + row_number() OVER (PARTITION BY m.keep_id
                                        ORDER BY o2.recorded_at, o2.device_id, o2.sequence) AS new_sequence
          FROM sync_outbox o2
          JOIN sync_device_merge m ON m.dup_id = o2.device_id
          JOIN sync_device kd ON kd.id = m.keep_id) r
 WHERE o.device_id = r.device_id
   AND o.sequence = r.sequence;

-- sync_device: the kept device's high-water mark covers every entry it now holds
UPDATE sync_device k
   SET last_sequence = GREATEST(k.last_sequence,
                                COALESCE((SELECT max(o.sequence) FROM sync_outbox o WHERE o.device_id = k.id), 0)),
       last_seen_at = (SELECT max(d.last_seen_at)
                         FROM sync_device d
                        WHERE d.id = k.id
                           OR d.id IN (SELECT m.dup_id FROM sync_device_merge m WHERE m.keep_id = k.id))
 WHERE k.id IN (SELECT keep_id FROM sync_device_merge);

DELETE FROM sync_device WHERE id IN (SELECT dup_id FROM sync_device_merge);

-- sync_device: at most one store_server device per store
CREATE UNIQUE INDEX sync_device_one_store_server ON sync_device (store_id) WHERE kind = 'store_server';
