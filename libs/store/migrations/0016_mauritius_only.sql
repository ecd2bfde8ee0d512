-- tenant: only Mauritian tenants from here on
ALTER TABLE tenant DROP CONSTRAINT tenant_jurisdiction_check;
ALTER TABLE tenant ADD CONSTRAINT tenant_jurisdiction_check CHECK (jurisdiction = 'MU');

-- store: the place of supply has no meaning in a single-jurisdiction shop
ALTER TABLE store DROP COLUMN IF EXISTS place_of_supply;

-- item, tax_class: HSN codes are not used in Mauritius
ALTER TABLE item DROP COLUMN IF EXISTS hsn;
ALTER TABLE tax_class DROP COLUMN IF EXISTS hsn;

-- item: a maximum retail price becomes the Mauritian gazetted ceiling
UPDATE item SET ceiling_kind = 'gazetted' WHERE ceiling_kind = 'mrp';

-- sale_document: no place of supply
ALTER TABLE sale_document DROP COLUMN IF EXISTS supplier_place;
ALTER TABLE sale_document DROP COLUMN IF EXISTS recipient_place;

-- sale_line: no HSN code
ALTER TABLE sale_line DROP COLUMN IF EXISTS hsn;

-- fiscal_config: settings of other jurisdictions go before the check is narrowed
DELETE FROM fiscal_config WHERE jurisdiction <> 'MU';

-- fiscal_config: jurisdiction fixed to MU
ALTER TABLE fiscal_config
    DROP CONSTRAINT fiscal_config_jurisdiction_check,
    ADD CONSTRAINT fiscal_config_jurisdiction_check CHECK (jurisdiction = 'MU');

-- fiscal_entry: jurisdiction fixed to MU
ALTER TABLE fiscal_entry
    DROP CONSTRAINT fiscal_entry_jurisdiction_check,
    ADD CONSTRAINT fiscal_entry_jurisdiction_check CHECK (jurisdiction = 'MU');

COMMENT ON COLUMN fiscal_entry.jurisdiction IS
    'Always MU. Kept because a filed record must say which authority it was filed with.';
