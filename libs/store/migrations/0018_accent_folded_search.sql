-- extensions: the accent dictionary behind tarvenel_fold
CREATE EXTENSION IF NOT EXISTS unaccent;

-- tarvenel_fold: the dictionary is named explicitly so the function may be declared immutable
-- and used in indexes
CREATE OR REPLACE FUNCTION tarvenel_fold(text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE STRICT
AS $$SELECT lower(public.unaccent('public.unaccent', $1))$$;

COMMENT ON FUNCTION tarvenel_fold(text) IS
    'Lowercase and strip accents, for matching what someone types against what is on the shelf label.';

-- item, customer, supplier: folded-name indexes for the list searches
CREATE INDEX item_folded_name ON item (tenant_id, tarvenel_fold(name));
CREATE INDEX customer_folded_name ON customer (tenant_id, tarvenel_fold(name));
CREATE INDEX supplier_folded_name ON supplier (tenant_id, tarvenel_fold(name));

-- customer, supplier: the plain lower-case name indexes are replaced by the folded ones
DROP INDEX customer_by_name;
DROP INDEX supplier_by_name;
