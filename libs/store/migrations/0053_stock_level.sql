-- tarvenel_stock_delta: the signed effect of one movement on on-hand, the rule of the view
-- stock_position, for the kept positions below.
CREATE FUNCTION tarvenel_stock_delta(kind TEXT, qty_milli BIGINT, negative BOOLEAN) RETURNS BIGINT
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
SELECT CASE
           WHEN kind IN ('goods_receipt', 'customer_return_restock', 'transfer_in') THEN qty_milli
           WHEN kind IN ('purchase_return', 'sale', 'damage', 'expiry', 'theft', 'internal_use',
                         'sample', 'transfer_out') THEN -qty_milli
           WHEN kind = 'customer_return_damaged' THEN 0
           WHEN kind = 'stocktake_adjustment' AND negative THEN -qty_milli
           ELSE qty_milli
       END
$$;

-- stock_level: what the view stock_position sums from the ledger, kept as the movements are
-- written, so the stock list, low stock and the reorder suggestions read about one row per item
-- instead of every movement of the store's history. The ledger stays the record and the view its
-- sum. A row whose last_movement_at is NULL holds no movement yet (a stocktake locks it before it
-- counts) and is no position. The sums are numeric, as the view's is before its cast: a history
-- whose sum leaves 64 bits fails where it is read, as the view does, never where a movement is
-- written.
--
-- A movement's statement does not update the item's row: every till sells the same few items, and
-- a row locked from each bill's movements to its commit would make the tills' bills wait for one
-- another. It adds its change to stock_level_change instead, which takes inserts only and so never
-- waits; the position is the row plus the changes not yet folded into it (the view
-- stock_level_now), and tarvenel_fold_stock_levels folds the committed changes into the rows, as
-- the readers of the positions call it before they read. The row is what a writer that must
-- count from the committed on-hand (a stocktake) locks.
CREATE TABLE stock_level (
    store_id         UUID NOT NULL REFERENCES store (id),
    item_id          UUID NOT NULL REFERENCES item (id),
    on_hand_milli    NUMERIC NOT NULL DEFAULT 0,
    last_movement_at TIMESTAMPTZ,
    PRIMARY KEY (store_id, item_id)
);

CREATE TABLE stock_level_change (
    store_id         UUID NOT NULL,
    item_id          UUID NOT NULL,
    on_hand_milli    NUMERIC NOT NULL,
    last_movement_at TIMESTAMPTZ NOT NULL
);

-- stock_level_change: a store's changes of one item
CREATE INDEX stock_level_change_by_item ON stock_level_change (store_id, item_id);

-- Every statement that writes movements adds one change per store and item it moved, in the
-- statement's own transaction.
CREATE FUNCTION tarvenel_keep_stock_level() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO stock_level_change (store_id, item_id, on_hand_milli, last_movement_at)
    SELECT m.store_id, m.item_id, sum(tarvenel_stock_delta(m.kind, m.qty_milli, m.negative)), max(m.occurred_at)
      FROM moved m
     GROUP BY m.store_id, m.item_id;
    RETURN NULL;
END;
$$;

CREATE TRIGGER stock_movement_keeps_level
    AFTER INSERT ON stock_movement
    REFERENCING NEW TABLE AS moved
    FOR EACH STATEMENT EXECUTE FUNCTION tarvenel_keep_stock_level();

-- The positions as they stand: each row with the changes not yet folded into it. One statement
-- reads the rows and the changes in one snapshot, and a fold moves changes into rows in one
-- transaction, so no change is seen twice or missed.
CREATE VIEW stock_level_now AS
SELECT store_id, item_id, sum(on_hand_milli) AS on_hand_milli, max(last_movement_at) AS last_movement_at
  FROM (SELECT store_id, item_id, on_hand_milli, last_movement_at FROM stock_level
        UNION ALL
        SELECT store_id, item_id, on_hand_milli, last_movement_at FROM stock_level_change) x
 GROUP BY store_id, item_id;

-- Moves the committed changes into their rows, the rows taken in key order. A change written by a
-- transaction still open is not seen and waits for the next fold; two folds at once each take the
-- changes the other did not.
CREATE FUNCTION tarvenel_fold_stock_levels() RETURNS void
LANGUAGE sql AS $$
WITH gone AS (DELETE FROM stock_level_change RETURNING store_id, item_id, on_hand_milli, last_movement_at)
INSERT INTO stock_level AS l (store_id, item_id, on_hand_milli, last_movement_at)
SELECT g.store_id, g.item_id, sum(g.on_hand_milli), max(g.last_movement_at)
  FROM gone g
 GROUP BY g.store_id, g.item_id
 ORDER BY g.store_id, g.item_id
ON CONFLICT (store_id, item_id) DO UPDATE
   SET on_hand_milli = l.on_hand_milli + EXCLUDED.on_hand_milli,
       last_movement_at = GREATEST(l.last_movement_at, EXCLUDED.last_movement_at)
$$;

-- The positions of the movements already recorded.
INSERT INTO stock_level (store_id, item_id, on_hand_milli, last_movement_at)
SELECT m.store_id, m.item_id, sum(tarvenel_stock_delta(m.kind, m.qty_milli, m.negative)), max(m.occurred_at)
  FROM stock_movement m
 GROUP BY m.store_id, m.item_id;
