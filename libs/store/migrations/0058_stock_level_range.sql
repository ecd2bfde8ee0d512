-- Every reader of the positions (the stock list, the dashboard, an item's movements, a stocktake)
-- casts an item's on-hand back to 64 bits, so a history whose sum left 64 bits failed all of them
-- for good: the ledger is append-only and nothing could take the movement back. The statement that
-- writes movements now refuses one that would take an item's on-hand there.
--
-- The check reads the item's kept position, which costs a look at its row and at the changes not
-- yet folded into it; the movements of ordinary size (below 2^40 thousandths, a billion units)
-- skip it, so a bill's statement stays as cheap as it was. For that, a checked movement must leave
-- room for the unchecked ones after it: it is refused once the on-hand would pass 2^62
-- thousandths either way, which leaves more than four million of the largest unchecked movements
-- before 64 bits, and room for two checked movements written at once in transactions that do not
-- see each other.
--
-- The refusal names its check as a constraint (stock_level_range) and carries the item's id as
-- its message, from which the writer words the staff's text.
CREATE OR REPLACE FUNCTION tarvenel_keep_stock_level() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    beyond UUID;
BEGIN
    WITH change AS (
        SELECT m.store_id, m.item_id, sum(tarvenel_stock_delta(m.kind, m.qty_milli, m.negative)) AS on_hand_milli,
               max(m.occurred_at) AS last_movement_at
          FROM moved m
         GROUP BY m.store_id, m.item_id),
    kept AS (
        INSERT INTO stock_level_change (store_id, item_id, on_hand_milli, last_movement_at)
        SELECT c.store_id, c.item_id, c.on_hand_milli, c.last_movement_at FROM change c)
    -- The statement's own snapshot: the kept row and the changes before this statement's.
    SELECT c.item_id INTO beyond
      FROM change c
     WHERE abs(c.on_hand_milli) >= 1099511627776
       AND abs(c.on_hand_milli
               + COALESCE((SELECT l.on_hand_milli FROM stock_level l
                            WHERE l.store_id = c.store_id AND l.item_id = c.item_id), 0)
               + COALESCE((SELECT sum(x.on_hand_milli) FROM stock_level_change x
                            WHERE x.store_id = c.store_id AND x.item_id = c.item_id), 0)) > 4611686018427387904
     LIMIT 1;
    IF beyond IS NOT NULL THEN
        RAISE EXCEPTION USING ERRCODE = 'numeric_value_out_of_range', CONSTRAINT = 'stock_level_range',
                              MESSAGE = beyond::text;
    END IF;
    RETURN NULL;
END;
$$;
