-- fiscal_config: the last invoice counter reserved for the store
ALTER TABLE fiscal_config
    ADD COLUMN last_invoice_counter BIGINT NOT NULL DEFAULT 0;

-- fiscal_config: carry on from the acknowledged documents of the earlier scheme instead of restarting at 1
UPDATE fiscal_config c
   SET last_invoice_counter = (
        SELECT count(*)
          FROM fiscal_entry e
          JOIN sale_document d ON d.id = e.document_id
         WHERE d.store_id = c.store_id
           AND e.state = 'acked');

-- fiscal_entry: the gateway request that carried the document
ALTER TABLE fiscal_entry
    ADD COLUMN transmission_ref TEXT;

-- fiscal_counter: the invoice counter each document was first filed under, so a resend quotes it again
CREATE TABLE fiscal_counter (
    document_id UUID PRIMARY KEY REFERENCES sale_document(id),
    store_id    UUID NOT NULL REFERENCES store(id),
    counter     BIGINT NOT NULL,
    reserved_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    -- the authority requires the counter to be unique and rising per EBS counter
    UNIQUE (store_id, counter)
);
