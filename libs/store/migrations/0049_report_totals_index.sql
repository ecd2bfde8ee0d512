-- sale_document: a store's documents in time order with the money the reports add up, so a long
-- period is read from the index alone instead of from the whole rows of every document in it
CREATE INDEX sale_document_report_totals ON sale_document (store_id, issued_at)
    INCLUDE (id, kind, till_id, cashier_id, taxable_minor, tax_minor, gross_minor);
