-- cart: a bill in progress or a parked bill; mutable scratch space, no trigger
CREATE TABLE cart (
    id          UUID PRIMARY KEY,
    tenant_id   UUID NOT NULL REFERENCES tenant(id),
    store_id    UUID NOT NULL REFERENCES store(id),
    till_id     UUID NOT NULL REFERENCES till(id),
    cashier_id  UUID REFERENCES app_user(id),
    customer_id UUID,
    state       TEXT NOT NULL DEFAULT 'open' CHECK (state IN ('open', 'parked')),
    opened_at   TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at  TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- cart_line: the lines of a cart
CREATE TABLE cart_line (
    id               UUID PRIMARY KEY,
    cart_id          UUID NOT NULL REFERENCES cart(id) ON DELETE CASCADE,
    line_no          INTEGER NOT NULL,
    item_id          UUID NOT NULL REFERENCES item(id),
    qty_milli        BIGINT NOT NULL,
    uom              TEXT NOT NULL,
    unit_price_minor BIGINT NOT NULL,
    currency         CHAR(3) NOT NULL,
    discount_minor   BIGINT NOT NULL DEFAULT 0,
    UNIQUE (cart_id, line_no)
);

-- sale_document: a settled document; never edited, only reversed or corrected by a further document
CREATE TABLE sale_document (
    id              UUID PRIMARY KEY,
    tenant_id       UUID NOT NULL REFERENCES tenant(id),
    store_id        UUID NOT NULL REFERENCES store(id),
    till_id         UUID NOT NULL REFERENCES till(id),
    cashier_id      UUID REFERENCES app_user(id),
    customer_id     UUID,
    kind            TEXT NOT NULL
                    CONSTRAINT sale_document_kind_check
                    CHECK (kind IN ('tax_invoice', 'bill_of_supply', 'credit_note', 'debit_note')),
    number          TEXT NOT NULL CHECK (char_length(number) <= 16 AND number ~ '^[A-Z0-9/-]+$'),
    fiscal_year     CHAR(2) NOT NULL,
    issued_at       TIMESTAMPTZ NOT NULL,
    reverses_id     UUID REFERENCES sale_document(id),
    supplier_place  SMALLINT,
    recipient_place SMALLINT,
    customer_reg_id TEXT,
    currency        CHAR(3) NOT NULL,
    taxable_minor   BIGINT NOT NULL,
    tax_minor       BIGINT NOT NULL,
    gross_minor     BIGINT NOT NULL,
    round_off_minor BIGINT NOT NULL DEFAULT 0,
    payable_minor   BIGINT NOT NULL,
    settled_at      TIMESTAMPTZ NOT NULL DEFAULT now(),
    UNIQUE (tenant_id, number),
    CHECK (taxable_minor + tax_minor = gross_minor),
    CHECK (gross_minor + round_off_minor = payable_minor),
    -- a credit note must name the document it reverses
    CHECK ((kind = 'credit_note') <= (reverses_id IS NOT NULL))
);

-- sale_line: the lines of a settled document
CREATE TABLE sale_line (
    id               UUID PRIMARY KEY,
    document_id      UUID NOT NULL REFERENCES sale_document(id),
    line_no          INTEGER NOT NULL,
    item_id          UUID NOT NULL REFERENCES item(id),
    description      TEXT NOT NULL,
    hsn              TEXT,
    qty_milli        BIGINT NOT NULL,
    uom              TEXT NOT NULL,
    unit_price_minor BIGINT NOT NULL,
    discount_minor   BIGINT NOT NULL DEFAULT 0,
    taxable_minor    BIGINT NOT NULL,
    tax_minor        BIGINT NOT NULL,
    gross_minor      BIGINT NOT NULL,
    UNIQUE (document_id, line_no),
    CHECK (taxable_minor + tax_minor = gross_minor)
);

-- sale_line_tax: the tax breakdown of a line, one row per component
CREATE TABLE sale_line_tax (
    line_id      UUID NOT NULL REFERENCES sale_line(id),
    component    TEXT NOT NULL CHECK (component IN ('CGST', 'SGST', 'UTGST', 'IGST', 'CESS', 'VAT', 'LEVY')),
    rate_bps     INTEGER NOT NULL,
    amount_minor BIGINT NOT NULL,
    PRIMARY KEY (line_id, component)
);

-- tender: what paid a settled document
CREATE TABLE tender (
    id                UUID PRIMARY KEY,
    document_id       UUID NOT NULL REFERENCES sale_document(id),
    method            TEXT NOT NULL
                      CONSTRAINT tender_method_check
                      CHECK (method IN ('cash', 'card', 'upi', 'wallet', 'gift_card', 'store_credit',
                                        'loyalty_points', 'meal_voucher')),
    amount_minor      BIGINT NOT NULL,
    currency          CHAR(3) NOT NULL,
    tendered_minor    BIGINT,
    tendered_currency CHAR(3),
    rate_num          BIGINT,
    rate_den          BIGINT,
    reference         TEXT,
    masked            TEXT,
    idempotency_key   TEXT,
    captured_at       TIMESTAMPTZ NOT NULL DEFAULT now(),
    UNIQUE (document_id, idempotency_key)
);

-- sale_document: a store's documents by day, and a customer's documents
CREATE INDEX sale_document_by_day ON sale_document (store_id, issued_at DESC);
CREATE INDEX sale_document_by_customer ON sale_document (customer_id, issued_at DESC)
    WHERE customer_id IS NOT NULL;

-- settled documents, lines, line taxes and tenders are append-only
CREATE TRIGGER sale_document_append_only
    BEFORE UPDATE OR DELETE ON sale_document
    FOR EACH ROW EXECUTE FUNCTION tarvenel_forbid_mutation();
CREATE TRIGGER sale_line_append_only
    BEFORE UPDATE OR DELETE ON sale_line
    FOR EACH ROW EXECUTE FUNCTION tarvenel_forbid_mutation();
CREATE TRIGGER sale_line_tax_append_only
    BEFORE UPDATE OR DELETE ON sale_line_tax
    FOR EACH ROW EXECUTE FUNCTION tarvenel_forbid_mutation();
CREATE TRIGGER tender_append_only
    BEFORE UPDATE OR DELETE ON tender
    FOR EACH ROW EXECUTE FUNCTION tarvenel_forbid_mutation();
