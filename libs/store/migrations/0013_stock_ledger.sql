-- stock_movement: the append-only stock ledger; quantities are always positive, the kind gives
-- the direction. The writer recognises a refusal by the names stock_movement_check,
-- stock_movement_check1, _check2 and _check3, which are therefore fixed here.
CREATE TABLE stock_movement (
    id              UUID PRIMARY KEY,
    tenant_id       UUID NOT NULL REFERENCES tenant (id),
    store_id        UUID NOT NULL REFERENCES store (id),
    item_id         UUID NOT NULL REFERENCES item (id),
    kind            TEXT NOT NULL CONSTRAINT stock_movement_kind_check CHECK (kind IN (
                        'goods_receipt', 'purchase_return', 'sale', 'customer_return_restock',
                        'customer_return_damaged', 'damage', 'expiry', 'theft', 'internal_use',
                        'sample', 'transfer_out', 'transfer_in', 'stocktake_adjustment')),
    qty_milli       BIGINT NOT NULL CONSTRAINT stock_movement_qty_milli_check CHECK (qty_milli > 0),
    uom             TEXT NOT NULL,
    negative        BOOLEAN NOT NULL DEFAULT FALSE,
    -- only a stocktake adjustment may point downwards by the flag
    CONSTRAINT stock_movement_check CHECK (NOT negative OR kind = 'stocktake_adjustment'),
    unit_cost_minor BIGINT,
    -- receipts and transfers in must carry a cost, or the weighted average cost keeps its old value
    CONSTRAINT stock_movement_check1 CHECK (kind NOT IN ('goods_receipt', 'transfer_in') OR unit_cost_minor IS NOT NULL),
    currency        CHAR(3),
    CONSTRAINT stock_movement_check2 CHECK ((unit_cost_minor IS NULL) = (currency IS NULL)),
    reference       TEXT,
    reason          TEXT,
    -- a write-off or a stocktake adjustment needs a reason that is not blank
    CONSTRAINT stock_movement_check3 CHECK (kind NOT IN ('damage','expiry','theft','internal_use','sample','stocktake_adjustment')
                                            OR (reason IS NOT NULL AND btrim(reason) <> '')),
    document_id     UUID REFERENCES sale_document (id),
    actor_id        UUID REFERENCES app_user (id),
    shift_id        UUID REFERENCES shift (id),
    occurred_at     TIMESTAMPTZ NOT NULL DEFAULT now(),
    recorded_at     TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- stock_movement: the position of one item in one store
CREATE INDEX stock_movement_position ON stock_movement (store_id, item_id, occurred_at);
-- stock_movement: shrinkage reporting and the review of stocktake adjustments
CREATE INDEX stock_movement_by_kind ON stock_movement (store_id, kind, occurred_at);
-- stock_movement: the movements of a sale document
CREATE INDEX stock_movement_by_document ON stock_movement (document_id) WHERE document_id IS NOT NULL;

-- stock_movement: a wrong movement is corrected by a further movement, never by an edit
CREATE TRIGGER stock_movement_append_only
    BEFORE UPDATE OR DELETE ON stock_movement
    FOR EACH ROW EXECUTE FUNCTION tarvenel_forbid_mutation();

-- stock_position: on-hand is derived on every read, never stored
CREATE VIEW stock_position AS
SELECT m.store_id,
       m.item_id,
       sum(CASE
               WHEN m.kind IN ('goods_receipt', 'customer_return_restock', 'transfer_in') THEN m.qty_milli
               WHEN m.kind IN ('purchase_return', 'sale', 'damage', 'expiry', 'theft', 'internal_use',
                               'sample', 'transfer_out') THEN -m.qty_milli
               -- returned damaged: the goods leave the customer but never reach the shelf
               WHEN m.kind = 'customer_return_damaged' THEN 0
               WHEN m.kind = 'stocktake_adjustment' AND m.negative THEN -m.qty_milli
               ELSE m.qty_milli
           END)::BIGINT AS on_hand_milli,
       max(m.occurred_at) AS last_movement_at
  FROM stock_movement m
 GROUP BY m.store_id, m.item_id;
