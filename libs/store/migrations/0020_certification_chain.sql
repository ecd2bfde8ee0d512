-- fiscal_config: certification memory that survives between witnessed case runs
ALTER TABLE fiscal_config
    ADD COLUMN cert_note_hash  TEXT,
    ADD COLUMN cert_reference  TEXT,
    ADD COLUMN cert_started_at TIMESTAMPTZ;

COMMENT ON COLUMN fiscal_config.cert_note_hash IS
    'Note hash of the last certification document. Certification only, not a sale.';
COMMENT ON COLUMN fiscal_config.cert_reference IS
    'Document number fiscalised by the first certification case, referenced by the later ones. Certification only, not a sale.';
