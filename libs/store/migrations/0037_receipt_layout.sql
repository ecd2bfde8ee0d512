-- store: which blocks a receipt prints; the empty object means every block and no terms
ALTER TABLE store
    ADD COLUMN receipt_layout JSONB NOT NULL DEFAULT '{}'::jsonb CHECK (jsonb_typeof(receipt_layout) = 'object');
