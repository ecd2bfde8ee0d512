-- sale_line: on a credit note, which line of the reversed document came back (by line, never by item)
ALTER TABLE sale_line ADD COLUMN reverses_line_no INTEGER;

COMMENT ON COLUMN sale_line.reverses_line_no IS
    'On a credit note, the line_no of the original sale line being returned.';

-- sale_line: where returned goods went
ALTER TABLE sale_line
    ADD COLUMN return_disposition TEXT CHECK (return_disposition IN ('restock', 'damaged', 'expired'));

-- sale_line: how much of a line has already come back
CREATE INDEX sale_line_reverses ON sale_line (document_id, reverses_line_no)
    WHERE reverses_line_no IS NOT NULL;
