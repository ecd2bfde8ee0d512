-- fiscal_entry: the authority holds the document but its IRN never reached the store
ALTER TABLE fiscal_entry
    ADD COLUMN held_by_authority BOOLEAN NOT NULL DEFAULT FALSE;

-- fiscal_entry: take the documents already caught in the resend loop out of it
UPDATE fiscal_entry
   SET held_by_authority = TRUE
 WHERE state <> 'acked'
   AND failure_reason ILIKE '%already%';
