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
-- written, so the stock list, low stock and the reorder suggestions read one row per item instead
-- of every movement of the store's history. The ledger stays the record and the view its sum; a
-- row whose last_movement_at is NULL holds no movement yet (a stocktake locks it before it counts)
-- and is no position. The sum is numeric, as the view's is before its cast: a history whose sum
-- leaves 64 bits fails where it is read, as the view does, never where a movement is written.
CREATE TABLE stock_level (
    store_id         UUID NOT NULL REFERENCES store (id),
    item_id          UUID NOT NULL REFERENCES item (id),
    on_hand_milli    NUMERIC NOT NULL DEFAULT 0,
    last_movement_at TIMESTAMPTZ,
    PRIMARY KEY (store_id, item_id)
);

-- Every statement that writes movements adds them to their positions, one row per store and item,
-- in the statement's own transaction. The rows are taken in key order, so two bills that sell the
-- same items in another order wait for each other instead of deadlocking; a writer that moves
-- several items over several statements locks them all first in the same order. The row's lock
-- lasts to the commit, so no two movements of an item lose each other's update.
CREATE FUNCTION tarvenel_keep_stock_level() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO stock_level AS l (store_id, item_id, on_hand_milli, last_movement_at)
    SELECT m.store_id, m.item_id, sum(tarvenel_stock_delta(m.kind, m.qty_milli, m.negative)), max(m.occurred_at)
      FROM moved m
     GROUP BY m.store_id, m.item_id
     ORDER BY m.store_id, m.item_id
    ON CONFLICT (store_id, item_id) DO UPDATE
       SET on_hand_milli = l.on_hand_milli + EXCLUDED.on_hand_milli,
           last_movement_at = GREATEST(l.last_movement_at, EXCLUDED.last_movement_at);
    RETURN NULL;
END;
$$;

CREATE TRIGGER stock_movement_keeps_level
    AFTER INSERT ON stock_movement
    REFERENCING NEW TABLE AS moved
    FOR EACH STATEMENT EXECUTE FUNCTION tarvenel_keep_stock_level();

-- The positions of the movements already recorded.
INSERT INTO stock_level (store_id, item_id, on_hand_milli, last_movement_at)
SELECT m.store_id, m.item_id, sum(tarvenel_stock_delta(m.kind, m.qty_milli, m.negative)), max(m.occurred_at)
  FROM stock_movement m
 GROUP BY m.store_id, m.item_id;
