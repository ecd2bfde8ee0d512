-- store: bill-number prefix (NULL: the store code) and the padding of the bill sequence
ALTER TABLE store
    ADD COLUMN invoice_prefix TEXT CHECK (invoice_prefix IS NULL OR invoice_prefix ~ '^[A-Z0-9]{1,3}$'),
    ADD COLUMN invoice_digits SMALLINT NOT NULL DEFAULT 6 CHECK (invoice_digits BETWEEN 4 AND 6);
