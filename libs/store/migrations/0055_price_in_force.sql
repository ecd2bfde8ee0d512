-- price_list_entry: every item's entries in the order that picks the price in force (the latest
-- start, the later id on a tie), with what the pick and the feed read beside them, so the till
-- feed takes each item's price from one ordered pass over this index instead of sorting every
-- entry of the tenant.
CREATE INDEX price_in_force ON price_list_entry (item_id, valid_from DESC, id DESC)
    INCLUDE (price_list_id, valid_to, unit_price_minor);
