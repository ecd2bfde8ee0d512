-- What every bill paid for the reports' kept figures beyond their rows: a plpgsql call per
-- statement for the documents' count and another for its fiscal record, each building a
-- transition table of one row and planning a grouped statement over it, and a key check of the
-- document for each of its rows in sale_document_item.

-- A document is written a row at a time, by the bill writer only: its till's count moves by one
-- in a row trigger, without a transition table to fill and group.
DROP TRIGGER sale_document_counts_unfiscalised ON sale_document;
DROP FUNCTION tarvenel_count_documents();

CREATE FUNCTION tarvenel_count_document() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO till_unfiscalised AS u (till_id, documents) VALUES (NEW.till_id, 1)
    ON CONFLICT (till_id) DO UPDATE SET documents = u.documents + 1;
    RETURN NULL;
END;
$$;

CREATE TRIGGER sale_document_counts_unfiscalised
    AFTER INSERT ON sale_document
    FOR EACH ROW EXECUTE FUNCTION tarvenel_count_document();

-- A bill's fiscal record is inserted pending, which changes no count: only a record that arrives
-- acknowledged (a manual IRN, an acknowledgement written where no record was yet) fires the
-- trigger, for its own document.
DROP TRIGGER fiscal_entry_counts_added ON fiscal_entry;

CREATE FUNCTION tarvenel_count_acked_record() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    UPDATE till_unfiscalised u SET documents = u.documents - 1
      FROM sale_document d
     WHERE d.id = NEW.document_id AND u.till_id = d.till_id;
    RETURN NULL;
END;
$$;

CREATE TRIGGER fiscal_entry_counts_added
    AFTER INSERT ON fiscal_entry
    FOR EACH ROW WHEN (NEW.state = 'acked') EXECUTE FUNCTION tarvenel_count_acked_record();

-- The records' changes and removals keep their statement triggers (a catch-up changes many at
-- once), on tarvenel_count_fiscal_records, whose branch for inserts no trigger runs any more.

-- sale_document_item's rows are written in the statement that writes their document's lines,
-- whose own keys are checked, and a document is never deleted (sale_document is append-only): the
-- check of the document for each of its rows guarded nothing.
ALTER TABLE sale_document_item DROP CONSTRAINT sale_document_item_document_id_fkey;
