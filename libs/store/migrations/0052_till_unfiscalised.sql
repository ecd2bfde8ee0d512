-- till_unfiscalised: per till, how many of its documents have no acknowledged fiscal record (no
-- fiscal_entry row, or one whose state is not 'acked'), so the dashboard and the lanes overview
-- read a few rows instead of joining every document of the store's history with its record.
-- Kept by the triggers below in the transaction of whatever writes a document or a fiscal record
-- (the bill writer, the fiscal writers, Record IRN), so it cannot drift from the records. A
-- restore loads its rows as data before it creates these triggers, so nothing is counted twice.
CREATE TABLE till_unfiscalised (
    till_id   UUID PRIMARY KEY REFERENCES till (id),
    documents BIGINT NOT NULL DEFAULT 0
);

-- The triggers work per statement, each adding its statement's change once per till: a statement
-- that writes many documents or records (a catch-up, an import of history) updates a till's row
-- once rather than once for each of them.

-- New documents have no fiscal record yet: each counts one more for its till. A bill holds its
-- till's row already, so the count's row adds no wait between the bills of one till.
CREATE FUNCTION tarvenel_count_documents() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO till_unfiscalised AS u (till_id, documents)
    SELECT n.till_id, count(*) FROM added n GROUP BY n.till_id ORDER BY n.till_id
    ON CONFLICT (till_id) DO UPDATE SET documents = u.documents + EXCLUDED.documents;
    RETURN NULL;
END;
$$;

CREATE TRIGGER sale_document_counts_unfiscalised
    AFTER INSERT ON sale_document
    REFERENCING NEW TABLE AS added
    FOR EACH STATEMENT EXECUTE FUNCTION tarvenel_count_documents();

-- A fiscal record that arrives acknowledged, becomes acknowledged, stops being acknowledged or
-- goes away moves its document's till by one. An upsert's update is seen with the row it
-- actually changed, so concurrent writers of one record cannot count its acknowledgement twice.
CREATE FUNCTION tarvenel_count_fiscal_records() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'INSERT' THEN
        UPDATE till_unfiscalised u SET documents = u.documents - c.n
          FROM (SELECT d.till_id, count(*) AS n
                  FROM added a JOIN sale_document d ON d.id = a.document_id
                 WHERE a.state = 'acked'
                 GROUP BY d.till_id) c
         WHERE u.till_id = c.till_id;
    ELSIF TG_OP = 'UPDATE' THEN
        UPDATE till_unfiscalised u SET documents = u.documents + c.n
          FROM (SELECT d.till_id, sum(CASE WHEN a.state = 'acked' THEN -1 ELSE 1 END) AS n
                  FROM before_change b
                  JOIN after_change a ON a.document_id = b.document_id
                  JOIN sale_document d ON d.id = a.document_id
                 WHERE (b.state = 'acked') <> (a.state = 'acked')
                 GROUP BY d.till_id) c
         WHERE u.till_id = c.till_id AND c.n <> 0;
    ELSE
        UPDATE till_unfiscalised u SET documents = u.documents + c.n
          FROM (SELECT d.till_id, count(*) AS n
                  FROM removed r JOIN sale_document d ON d.id = r.document_id
                 WHERE r.state = 'acked'
                 GROUP BY d.till_id) c
         WHERE u.till_id = c.till_id;
    END IF;
    RETURN NULL;
END;
$$;

CREATE TRIGGER fiscal_entry_counts_added
    AFTER INSERT ON fiscal_entry
    REFERENCING NEW TABLE AS added
    FOR EACH STATEMENT EXECUTE FUNCTION tarvenel_count_fiscal_records();

CREATE TRIGGER fiscal_entry_counts_changed
    AFTER UPDATE ON fiscal_entry
    REFERENCING OLD TABLE AS before_change NEW TABLE AS after_change
    FOR EACH STATEMENT EXECUTE FUNCTION tarvenel_count_fiscal_records();

CREATE TRIGGER fiscal_entry_counts_removed
    AFTER DELETE ON fiscal_entry
    REFERENCING OLD TABLE AS removed
    FOR EACH STATEMENT EXECUTE FUNCTION tarvenel_count_fiscal_records();

-- The counts of the documents already recorded.
INSERT INTO till_unfiscalised (till_id, documents)
SELECT d.till_id, count(*) FILTER (WHERE f.state IS NULL OR f.state <> 'acked')
  FROM sale_document d
  LEFT JOIN fiscal_entry f ON f.document_id = d.id
 GROUP BY d.till_id;
