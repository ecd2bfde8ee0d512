-- tender: a sale on account puts its amount on the customer's account instead of taking money
ALTER TABLE tender DROP CONSTRAINT tender_method_check;

ALTER TABLE tender
    ADD CONSTRAINT tender_method_check
    CHECK (method IN ('cash', 'card', 'upi', 'wallet', 'gift_card', 'store_credit',
                      'loyalty_points', 'meal_voucher', 'account'));

-- customer_payment: a payment received from a customer; no balance is stored anywhere
CREATE TABLE customer_payment (
    id           UUID PRIMARY KEY,
    tenant_id    UUID NOT NULL REFERENCES tenant(id),
    store_id     UUID NOT NULL REFERENCES store(id),
    customer_id  UUID NOT NULL REFERENCES customer(id),
    amount_minor BIGINT NOT NULL CHECK (amount_minor > 0),
    currency     CHAR(3) NOT NULL,
    method       TEXT NOT NULL CHECK (method IN ('cash', 'card', 'bank', 'cheque', 'other')),
    reference    TEXT,
    note         TEXT,
    actor_id     UUID REFERENCES app_user(id),
    received_at  TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- customer_payment: a customer's payments, newest first
CREATE INDEX customer_payment_by_customer ON customer_payment (customer_id, received_at DESC);

-- customer_payment: a payment is a fact
CREATE TRIGGER customer_payment_append_only
    BEFORE UPDATE OR DELETE ON customer_payment
    FOR EACH ROW EXECUTE FUNCTION tarvenel_forbid_mutation();

-- supplier_payment: a payment made to a supplier, optionally settling one delivery
CREATE TABLE supplier_payment (
    id           UUID PRIMARY KEY,
    tenant_id    UUID NOT NULL REFERENCES tenant(id),
    store_id     UUID NOT NULL REFERENCES store(id),
    supplier_id  UUID NOT NULL REFERENCES supplier(id),
    purchase_id  UUID REFERENCES purchase(id),
    amount_minor BIGINT NOT NULL CHECK (amount_minor > 0),
    currency     CHAR(3) NOT NULL,
    method       TEXT NOT NULL CHECK (method IN ('cash', 'card', 'bank', 'cheque', 'other')),
    reference    TEXT,
    note         TEXT,
    actor_id     UUID REFERENCES app_user(id),
    paid_at      TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- supplier_payment: a supplier's payments, newest first
CREATE INDEX supplier_payment_by_supplier ON supplier_payment (supplier_id, paid_at DESC);

-- supplier_payment: a payment is a fact
CREATE TRIGGER supplier_payment_append_only
    BEFORE UPDATE OR DELETE ON supplier_payment
    FOR EACH ROW EXECUTE FUNCTION tarvenel_forbid_mutation();
