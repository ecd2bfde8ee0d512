-- sale_document_item: a document's lines summed per item, beside the document's store, kind and
-- time of issue (which never change), so the reports that add up lines over a long period (top
-- items, sales by category) read one narrow row per document and item, in time order, instead of
-- joining every line of the period with its document. The sums are numeric: the lines of one item
-- can add up to more than the document's checked totals. The bill writer adds a document's rows
-- with its lines, in the same statement.
--
-- The reports group by the item's category as it stands now. To count a category's documents
-- without sorting every row of a year, each row also keeps the item's category as the bill writer
-- read it (category_id: NULL for none, and for a category whose code and name read as none and
-- Uncategorised, which the report groups with the items without one) and whether the row is the
-- first of its document in that category (leads, by item id). While an item stays in that
-- category, its leading rows count the documents; the documents that hold an item which has moved
-- since are counted afresh from their rows.
CREATE TABLE sale_document_item (
    document_id   UUID NOT NULL REFERENCES sale_document (id),
    item_id       UUID NOT NULL,
    store_id      UUID NOT NULL,
    issued_at     TIMESTAMPTZ NOT NULL,
    kind          TEXT NOT NULL,
    category_id   UUID,
    leads         BOOLEAN NOT NULL,
    qty_milli     NUMERIC NOT NULL,
    taxable_minor NUMERIC NOT NULL,
    tax_minor     NUMERIC NOT NULL,
    gross_minor   NUMERIC NOT NULL,
    PRIMARY KEY (document_id, item_id)
);

-- sale_document_item: a store's rows in time order
CREATE INDEX sale_document_item_by_time ON sale_document_item (store_id, issued_at);

-- The rows of the documents that have none yet, from their stored lines and the items' categories
-- as they stand: the documents from before this table, and those written by hand rather than by
-- the bill writer.
CREATE FUNCTION tarvenel_fill_document_items() RETURNS void
LANGUAGE sql AS $$
INSERT INTO sale_document_item (document_id, item_id, store_id, issued_at, kind, category_id, leads, qty_milli,
                                taxable_minor, tax_minor, gross_minor)
SELECT g.document_id, g.item_id, g.store_id, g.issued_at, g.kind, g.category_id,
       row_number() OVER (PARTITION BY g.document_id, g.category_id ORDER BY g.item_id) = 1,
       g.qty, g.taxable, g.tax, g.gross
  FROM (SELECT l.document_id, l.item_id, d.store_id, d.issued_at, d.kind,
               CASE WHEN c.code = 'none' AND c.name = 'Uncategorised' THEN NULL ELSE c.id END AS category_id,
               sum(l.qty_milli) AS qty, sum(l.taxable_minor) AS taxable, sum(l.tax_minor) AS tax,
               sum(l.gross_minor) AS gross
          FROM sale_line l
          JOIN sale_document d ON d.id = l.document_id
          JOIN item i ON i.id = l.item_id
          LEFT JOIN item_category c ON c.id = i.category_id
         WHERE NOT EXISTS (SELECT 1 FROM sale_document_item x WHERE x.document_id = l.document_id)
         GROUP BY l.document_id, l.item_id, d.store_id, d.issued_at, d.kind, 6) g
 -- In time order, as the bill writer adds them, so that a period's rows lie together.
 ORDER BY g.issued_at, g.document_id, g.item_id
$$;

SELECT tarvenel_fill_document_items();
