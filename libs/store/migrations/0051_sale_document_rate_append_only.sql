-- sale_document_rate is derived from settled documents, lines and line taxes, and the VAT return
-- reads it: it takes the same guard as the records it comes from. Inserts pass, so the rows of a
-- document that has none can still be filled in (tarvenel_fill_document_rates).
CREATE TRIGGER sale_document_rate_append_only
    BEFORE UPDATE OR DELETE ON sale_document_rate
    FOR EACH ROW EXECUTE FUNCTION tarvenel_forbid_mutation();
