-- Barcodes by their item: an item's codes are replaced wholesale on every change, and the item
-- list gathers the codes of the items it shows.
CREATE INDEX item_barcode_by_item ON item_barcode (item_id);
