-- purchase_return: goods of a received purchase going back to the supplier; written once, never changed
CREATE TABLE purchase_return (
    id            UUID PRIMARY KEY,
    tenant_id     UUID NOT NULL REFERENCES tenant(id),
    store_id      UUID NOT NULL REFERENCES store(id),
    purchase_id   UUID NOT NULL REFERENCES purchase(id),
    supplier_id   UUID NOT NULL REFERENCES supplier(id),
    number        TEXT NOT NULL,
    returned_at   TIMESTAMPTZ NOT NULL DEFAULT now(),
    reason        TEXT NOT NULL CHECK (length(trim(reason)) > 0),
    currency      CHAR(3) NOT NULL,
    taxable_minor BIGINT NOT NULL DEFAULT 0,
    tax_minor     BIGINT NOT NULL DEFAULT 0,
    gross_minor   BIGINT NOT NULL DEFAULT 0,
    created_by    UUID REFERENCES app_user(id),
    UNIQUE (tenant_id, number),
    CHECK (taxable_minor + tax_minor = gross_minor)
);

-- purchase_return: the returned quantities of a purchase, and a store's returns, newest first
CREATE INDEX purchase_return_by_purchase ON purchase_return (purchase_id);
CREATE INDEX purchase_return_by_store ON purchase_return (store_id, returned_at DESC);

-- purchase_return_line: one returned purchase line; the return's purchase_id with purchase_line_no
-- names the purchase line, so a delivery carrying one item twice credits the right line
CREATE TABLE purchase_return_line (
    id                 UUID PRIMARY KEY,
    purchase_return_id UUID NOT NULL REFERENCES purchase_return(id) ON DELETE CASCADE,
    line_no            INTEGER NOT NULL,
    purchase_line_no   INTEGER NOT NULL,
    item_id            UUID NOT NULL REFERENCES item(id),
    description        TEXT NOT NULL,
    qty_milli          BIGINT NOT NULL CHECK (qty_milli > 0),
    uom                TEXT NOT NULL,
    unit_cost_minor    BIGINT NOT NULL CHECK (unit_cost_minor >= 0),
    taxable_minor      BIGINT NOT NULL,
    tax_minor          BIGINT NOT NULL,
    total_minor        BIGINT NOT NULL,
    UNIQUE (purchase_return_id, line_no),
    CHECK (taxable_minor + tax_minor = total_minor)
);

-- purchase_return, purchase_return_line: append-only
CREATE TRIGGER purchase_return_append_only
    BEFORE UPDATE OR DELETE ON purchase_return
    FOR EACH ROW EXECUTE FUNCTION tarvenel_forbid_mutation();
CREATE TRIGGER purchase_return_line_append_only
    BEFORE UPDATE OR DELETE ON purchase_return_line
    FOR EACH ROW EXECUTE FUNCTION tarvenel_forbid_mutation();
