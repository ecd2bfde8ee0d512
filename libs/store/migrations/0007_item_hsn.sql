-- item: harmonised commodity code, beside the one of the tax class
ALTER TABLE item ADD COLUMN hsn TEXT;

COMMENT ON COLUMN item.hsn IS 'Harmonised System (HSN) commodity code of the item.';
COMMENT ON COLUMN tax_class.hsn IS 'Harmonised System (HSN) commodity code of the tax class.';
