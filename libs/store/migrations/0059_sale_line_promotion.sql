-- sale_line: the code of the promotion rule a line was priced with, as the till sent it, so that a
-- receipt drawn again from the store names the rule beside the discount as the first print did.
-- Null for a line priced without one, and for every line recorded before the column came.
ALTER TABLE sale_line
    ADD COLUMN promotion_code TEXT CHECK (promotion_code IS NULL OR promotion_code ~ '^[A-Z0-9]{2,12}$');
