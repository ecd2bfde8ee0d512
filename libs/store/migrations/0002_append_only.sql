-- tarvenel_forbid_mutation: the guard of append-only tables; later scripts attach it as
-- BEFORE UPDATE OR DELETE ... FOR EACH ROW, so inserts and ALTER TABLE pass
CREATE OR REPLACE FUNCTION tarvenel_forbid_mutation() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION 'relation % is append-only; % is not permitted. Reverse the document with a credit note instead.',
        TG_TABLE_NAME, TG_OP
        USING ERRCODE = 'restrict_violation';
END;
$$;

COMMENT ON FUNCTION tarvenel_forbid_mutation() IS
    'Attach BEFORE UPDATE OR DELETE to any table holding settled financial records.';
