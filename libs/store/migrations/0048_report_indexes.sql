-- sale_document: a till's documents in time order, for the takings of its open shift
CREATE INDEX sale_document_by_till ON sale_document (till_id, issued_at);

-- sale_document: the documents list searches numbers for a typed part of them. Numbers hold only
-- A-Z, 0-9, "/" and "-", so their folded form is their lower case.
CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE INDEX sale_document_number_trgm ON sale_document USING gin (lower(number) gin_trgm_ops);
