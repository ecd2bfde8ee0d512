-- item: when to suggest reordering and how much; null means the shop has not set it
ALTER TABLE item
    ADD COLUMN reorder_level_milli BIGINT CHECK (reorder_level_milli IS NULL OR reorder_level_milli >= 0),
    ADD COLUMN reorder_qty_milli   BIGINT CHECK (reorder_qty_milli IS NULL OR reorder_qty_milli > 0);
