-- fiscal_entry: the authority's hash of each document, chained into the next one
ALTER TABLE fiscal_entry
    ADD COLUMN note_hash TEXT;

COMMENT ON COLUMN fiscal_entry.note_hash IS
    'MRA''s hash for this document, which becomes previousNoteHash on any credit note reversing it.';

-- fiscal_entry: lookup by note hash
CREATE INDEX fiscal_entry_note_hash ON fiscal_entry (tenant_id, note_hash) WHERE note_hash IS NOT NULL;
