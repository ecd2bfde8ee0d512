-- fiscal_entry: the gateway's own id of an accepted document, under which its verdict is asked for
ALTER TABLE fiscal_entry
    ADD COLUMN gateway_ref TEXT;
