-- GiST has no default operator class for UUID or DATE; the overlap exclusion below needs one
CREATE EXTENSION IF NOT EXISTS btree_gist;

-- tax_class: a tenant's tax classes
CREATE TABLE tax_class (
    id          UUID PRIMARY KEY,
    tenant_id   UUID NOT NULL REFERENCES tenant (id),
    code        TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    hsn         TEXT,
    UNIQUE (tenant_id, code)
);

-- tax_rate_version: one dated rate of a tax class; both ends of the validity are whole days, inclusive
CREATE TABLE tax_rate_version (
    id                UUID PRIMARY KEY,
    tax_class_id      UUID NOT NULL REFERENCES tax_class (id),
    valid_from        DATE NOT NULL,
    valid_to          DATE,
    treatment         TEXT NOT NULL CHECK (treatment IN ('standard', 'zero_rated', 'exempt', 'non_taxable')),
    rate_bps          INTEGER NOT NULL DEFAULT 0 CHECK (rate_bps BETWEEN 0 AND 10000),
    cess_bps          INTEGER NOT NULL DEFAULT 0 CHECK (cess_bps BETWEEN 0 AND 10000),
    specific_minor    BIGINT,
    specific_currency CHAR(3),
    CHECK (valid_to IS NULL OR valid_to >= valid_from),
    CHECK ((specific_minor IS NULL) = (specific_currency IS NULL))
);

-- tax_rate_version: two versions of one class may not share a single day
ALTER TABLE tax_rate_version
    ADD CONSTRAINT tax_rate_version_no_overlap
    EXCLUDE USING gist (
        tax_class_id WITH =,
        daterange(valid_from, COALESCE(valid_to, 'infinity'::date), '[]') WITH &&
    );

-- item: the catalogue's items; never deleted, retired through active
CREATE TABLE item (
    id               UUID PRIMARY KEY,
    tenant_id        UUID NOT NULL REFERENCES tenant (id),
    sku              TEXT NOT NULL,
    name             TEXT NOT NULL,
    name_i18n        JSONB NOT NULL DEFAULT '{}'::jsonb,
    tax_class_id     UUID NOT NULL REFERENCES tax_class (id),
    uom              TEXT NOT NULL CHECK (uom IN ('each', 'kilogram', 'gram', 'litre', 'millilitre')),
    ceiling_kind     TEXT CHECK (ceiling_kind IN ('mrp', 'gazetted')),
    ceiling_minor    BIGINT,
    ceiling_currency CHAR(3),
    age_restricted   BOOLEAN NOT NULL DEFAULT FALSE,
    track_batches    BOOLEAN NOT NULL DEFAULT FALSE,
    shelf_life_days  INTEGER,
    active           BOOLEAN NOT NULL DEFAULT TRUE,
    created_at       TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT item_tenant_id_sku_key UNIQUE (tenant_id, sku),
    -- a price ceiling is all three columns or none
    CHECK ((ceiling_kind IS NULL) = (ceiling_minor IS NULL)),
    CHECK ((ceiling_minor IS NULL) = (ceiling_currency IS NULL))
);

-- item_barcode: a barcode belongs to at most one item of the tenant
CREATE TABLE item_barcode (
    tenant_id      UUID NOT NULL REFERENCES tenant (id),
    barcode        TEXT NOT NULL,
    item_id        UUID NOT NULL REFERENCES item (id),
    pack_qty_milli BIGINT NOT NULL DEFAULT 1000,
    PRIMARY KEY (tenant_id, barcode)
);

-- store_barcode_mask: the layout of a store's weight- or price-embedded barcode, read by the till
CREATE TABLE store_barcode_mask (
    store_id UUID PRIMARY KEY REFERENCES store (id),
    mask     TEXT NOT NULL CHECK (char_length(mask) = 13)
);

-- price_list: a tenant's price lists
CREATE TABLE price_list (
    id         UUID PRIMARY KEY,
    tenant_id  UUID NOT NULL REFERENCES tenant (id),
    code       TEXT NOT NULL,
    channel    TEXT NOT NULL DEFAULT 'in_store' CHECK (channel IN ('in_store', 'online', 'click_and_collect')),
    price_mode TEXT NOT NULL DEFAULT 'inclusive' CHECK (price_mode IN ('inclusive', 'exclusive')),
    UNIQUE (tenant_id, code)
);

-- price_list_entry: one dated price; start inclusive, end exclusive; overlaps are allowed on purpose
CREATE TABLE price_list_entry (
    id               UUID PRIMARY KEY,
    price_list_id    UUID NOT NULL REFERENCES price_list (id),
    item_id          UUID NOT NULL REFERENCES item (id),
    unit_price_minor BIGINT NOT NULL,
    currency         CHAR(3) NOT NULL,
    valid_from       TIMESTAMPTZ NOT NULL,
    valid_to         TIMESTAMPTZ,
    CHECK (valid_to IS NULL OR valid_to > valid_from)
);

-- price_list_entry: the latest entry in force for a list and an item
CREATE INDEX price_lookup ON price_list_entry (price_list_id, item_id, valid_from DESC);
