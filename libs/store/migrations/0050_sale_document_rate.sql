-- sale_document_rate: a document's tax per rate, so the VAT return of a period reads one or two
-- rows a document instead of joining every line and tax component of it. A line's taxable is
-- counted once per rate it carries (taxable_minor) and once overall, under the lowest of its
-- rates (first_taxable_minor). The sums are numeric: a subset of a document's lines can add up to
-- more than its checked totals. The bill writer adds a document's rows with its lines and
-- components.
CREATE TABLE sale_document_rate (
    document_id         UUID NOT NULL REFERENCES sale_document(id),
    rate_bps            INTEGER NOT NULL,
    taxable_minor       NUMERIC NOT NULL,
    tax_minor           NUMERIC NOT NULL,
    first_taxable_minor NUMERIC NOT NULL,
    PRIMARY KEY (document_id, rate_bps)
);

-- The rows of the documents that have none yet, from their stored components: the documents
-- from before this table, and those written by hand rather than by the bill writer.
CREATE FUNCTION tarvenel_fill_document_rates() RETURNS void
LANGUAGE sql AS $$
INSERT INTO sale_document_rate (document_id, rate_bps, taxable_minor, tax_minor, first_taxable_minor)
SELECT l.document_id, r.rate_bps, sum(l.taxable_minor), sum(r.tax),
       COALESCE(sum(l.taxable_minor) FILTER (WHERE r.first_of_line), 0)
  FROM (SELECT lt.line_id, lt.rate_bps, sum(lt.amount_minor) AS tax,
               row_number() OVER (PARTITION BY lt.line_id ORDER BY lt.rate_bps) = 1 AS first_of_line
          FROM sale_line_tax lt
         GROUP BY lt.line_id, lt.rate_bps) r
  JOIN sale_line l ON l.id = r.line_id
 WHERE NOT EXISTS (SELECT 1 FROM sale_document_rate x WHERE x.document_id = l.document_id)
 GROUP BY l.document_id, r.rate_bps
$$;

SELECT tarvenel_fill_document_rates();
