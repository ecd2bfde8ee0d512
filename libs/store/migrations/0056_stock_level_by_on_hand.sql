-- stock_level: a store's rows from the lowest on-hand up, so that low stock and the stock list,
-- which want the few lowest positions, read those first and stop instead of ordering every item
-- of the store. Only the fold moves on-hand, never a bill.
CREATE INDEX stock_level_by_on_hand ON stock_level (store_id, on_hand_milli);
