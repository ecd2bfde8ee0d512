-- customer: a buyer the tenant's shops know by name, with the fields the authority's invoice asks for
CREATE TABLE customer (
    id                 UUID PRIMARY KEY,
    tenant_id          UUID NOT NULL REFERENCES tenant(id),
    code               TEXT NOT NULL,
    name               TEXT NOT NULL,
    buyer_type         TEXT NOT NULL DEFAULT 'NVTR' CHECK (buyer_type IN ('VATR', 'NVTR')),
    tan                TEXT,
    brn                TEXT,
    nic                TEXT,
    phone              TEXT,
    email              TEXT,
    address            TEXT NOT NULL DEFAULT '',
    credit_limit_minor BIGINT NOT NULL DEFAULT 0 CHECK (credit_limit_minor >= 0),
    active             BOOLEAN NOT NULL DEFAULT TRUE,
    created_at         TIMESTAMPTZ NOT NULL DEFAULT now(),
    UNIQUE (tenant_id, code),
    -- an invoice to a VAT-registered buyer without a TAN would be refused by the authority
    CHECK (buyer_type <> 'VATR' OR (tan IS NOT NULL AND length(trim(tan)) > 0))
);

COMMENT ON COLUMN customer.buyer_type IS
    'VATR or NVTR, as the authority''s personType. VATR requires a TAN.';

-- customer: search by name
CREATE INDEX customer_by_name ON customer (tenant_id, lower(name));

-- supplier: a business the tenant's shops buy from
CREATE TABLE supplier (
    id                 UUID PRIMARY KEY,
    tenant_id          UUID NOT NULL REFERENCES tenant(id),
    code               TEXT NOT NULL,
    name               TEXT NOT NULL,
    brn                TEXT,
    tan                TEXT,
    phone              TEXT,
    email              TEXT,
    address            TEXT NOT NULL DEFAULT '',
    payment_terms_days INTEGER NOT NULL DEFAULT 0 CHECK (payment_terms_days >= 0),
    active             BOOLEAN NOT NULL DEFAULT TRUE,
    created_at         TIMESTAMPTZ NOT NULL DEFAULT now(),
    UNIQUE (tenant_id, code)
);

-- supplier: search by name
CREATE INDEX supplier_by_name ON supplier (tenant_id, lower(name));

-- purchase: goods a store buys from one supplier; draft, then received or cancelled
CREATE TABLE purchase (
    id            UUID PRIMARY KEY,
    tenant_id     UUID NOT NULL REFERENCES tenant(id),
    store_id      UUID NOT NULL REFERENCES store(id),
    supplier_id   UUID NOT NULL REFERENCES supplier(id),
    number        TEXT NOT NULL,
    supplier_ref  TEXT,
    status        TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'received', 'cancelled')),
    ordered_at    TIMESTAMPTZ NOT NULL DEFAULT now(),
    received_at   TIMESTAMPTZ,
    currency      CHAR(3) NOT NULL,
    taxable_minor BIGINT NOT NULL DEFAULT 0,
    tax_minor     BIGINT NOT NULL DEFAULT 0,
    gross_minor   BIGINT NOT NULL DEFAULT 0,
    notes         TEXT NOT NULL DEFAULT '',
    created_at    TIMESTAMPTZ NOT NULL DEFAULT now(),
    UNIQUE (tenant_id, number),
    CHECK (taxable_minor + tax_minor = gross_minor),
    -- the stock movements a receipt posts are dated from received_at
    CHECK ((status = 'received') = (received_at IS NOT NULL))
);

-- purchase: one supplier's purchases, and a store's purchases by status, newest first
CREATE INDEX purchase_by_supplier ON purchase (tenant_id, supplier_id, ordered_at DESC);
CREATE INDEX purchase_by_status ON purchase (store_id, status, ordered_at DESC);

-- purchase_line: one item of a purchase at what one unit cost
CREATE TABLE purchase_line (
    id              UUID PRIMARY KEY,
    purchase_id     UUID NOT NULL REFERENCES purchase(id) ON DELETE CASCADE,
    line_no         INTEGER NOT NULL,
    item_id         UUID NOT NULL REFERENCES item(id),
    description     TEXT NOT NULL,
    qty_milli       BIGINT NOT NULL CHECK (qty_milli > 0),
    uom             TEXT NOT NULL,
    unit_cost_minor BIGINT NOT NULL CHECK (unit_cost_minor >= 0),
    taxable_minor   BIGINT NOT NULL,
    tax_minor       BIGINT NOT NULL,
    total_minor     BIGINT NOT NULL,
    UNIQUE (purchase_id, line_no),
    CHECK (taxable_minor + tax_minor = total_minor)
);

-- purchase: a received purchase is frozen; drafts and cancelled purchases are not
CREATE TRIGGER purchase_no_edit_after_receipt
    BEFORE UPDATE OR DELETE ON purchase
    FOR EACH ROW WHEN (OLD.status = 'received')
    EXECUTE FUNCTION tarvenel_forbid_mutation();

-- purchase_line: the lines of a received purchase are frozen too; the test needs the purchase's
-- status, and a trigger's WHEN clause cannot hold a subquery, so it lives in the function
CREATE FUNCTION tarvenel_purchase_line_locked() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF (SELECT status FROM purchase WHERE id = OLD.purchase_id) = 'received' THEN
        RAISE EXCEPTION 'purchase % is received; its lines record goods that arrived and cannot be changed',
            OLD.purchase_id
            USING ERRCODE = 'restrict_violation';
    END IF;
    IF TG_OP = 'DELETE' THEN
        RETURN OLD;
    END IF;
    RETURN NEW;
END;
$$;

CREATE TRIGGER purchase_line_no_edit_after_receipt
    BEFORE UPDATE OR DELETE ON purchase_line
    FOR EACH ROW EXECUTE FUNCTION tarvenel_purchase_line_locked();

-- sale_document: the customer a document names
ALTER TABLE sale_document
    ADD CONSTRAINT sale_document_customer_fk FOREIGN KEY (customer_id) REFERENCES customer(id);

-- stock_movement: the purchase a goods receipt or a purchase return came from
ALTER TABLE stock_movement ADD COLUMN purchase_id UUID REFERENCES purchase(id);

CREATE INDEX stock_movement_by_purchase ON stock_movement (purchase_id) WHERE purchase_id IS NOT NULL;
