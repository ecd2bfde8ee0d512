-- fiscal_counter: the previous note hash and the environment a document's counter was pinned
-- with. The idempotency key is a digest of the whole invoice, so a resend after a lost answer
-- must quote the same previous hash as the first send: read afresh, any acknowledgement in
-- between would make the resend a second filing. A load in another environment pins again; the
-- counter itself never changes.
ALTER TABLE fiscal_counter
    ADD COLUMN previous_note_hash TEXT,
    ADD COLUMN pinned_environment TEXT;
