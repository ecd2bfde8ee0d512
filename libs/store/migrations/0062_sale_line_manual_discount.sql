-- sale_line: the part of a line's discount given by hand at the till (its own discount and its
-- share of the bill's), as the till sent it, so that a receipt drawn again from the store tells it
-- from the promotion's as the first print did. Null for a line sent without it, and for every line
-- recorded before the column came.
ALTER TABLE sale_line
    ADD COLUMN manual_discount_minor BIGINT
        CHECK (manual_discount_minor IS NULL OR (manual_discount_minor >= 0 AND manual_discount_minor <= discount_minor));
