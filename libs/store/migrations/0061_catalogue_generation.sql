-- The store keeps each store's till feed between requests. Every statement that changes what a
-- feed carries raises this one number in its own transaction, whichever process wrote it, so a
-- kept feed older than the number is known stale; a statement raises it before it takes its row
-- locks, so that concurrent writers queue here first rather than lock each other's rows in turn.
-- The business profile is not covered: the bootstrap reads it afresh on every request.
CREATE TABLE catalogue_generation (
    only_row   BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (only_row),
    generation BIGINT NOT NULL
);
INSERT INTO catalogue_generation (generation) VALUES (1);

CREATE FUNCTION raise_catalogue_generation() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    UPDATE catalogue_generation SET generation = generation + 1;
    RETURN NULL;
END
$$;

CREATE TRIGGER item_raises_catalogue_generation
    BEFORE INSERT OR UPDATE OR DELETE OR TRUNCATE ON item
    FOR EACH STATEMENT EXECUTE FUNCTION raise_catalogue_generation();
CREATE TRIGGER item_barcode_raises_catalogue_generation
    BEFORE INSERT OR UPDATE OR DELETE OR TRUNCATE ON item_barcode
    FOR EACH STATEMENT EXECUTE FUNCTION raise_catalogue_generation();
CREATE TRIGGER item_category_raises_catalogue_generation
    BEFORE INSERT OR UPDATE OR DELETE OR TRUNCATE ON item_category
    FOR EACH STATEMENT EXECUTE FUNCTION raise_catalogue_generation();
CREATE TRIGGER price_list_raises_catalogue_generation
    BEFORE INSERT OR UPDATE OR DELETE OR TRUNCATE ON price_list
    FOR EACH STATEMENT EXECUTE FUNCTION raise_catalogue_generation();
CREATE TRIGGER price_list_entry_raises_catalogue_generation
    BEFORE INSERT OR UPDATE OR DELETE OR TRUNCATE ON price_list_entry
    FOR EACH STATEMENT EXECUTE FUNCTION raise_catalogue_generation();
CREATE TRIGGER tax_class_raises_catalogue_generation
    BEFORE INSERT OR UPDATE OR DELETE OR TRUNCATE ON tax_class
    FOR EACH STATEMENT EXECUTE FUNCTION raise_catalogue_generation();
CREATE TRIGGER tax_rate_version_raises_catalogue_generation
    BEFORE INSERT OR UPDATE OR DELETE OR TRUNCATE ON tax_rate_version
    FOR EACH STATEMENT EXECUTE FUNCTION raise_catalogue_generation();
CREATE TRIGGER promotion_raises_catalogue_generation
    BEFORE INSERT OR UPDATE OR DELETE OR TRUNCATE ON promotion
    FOR EACH STATEMENT EXECUTE FUNCTION raise_catalogue_generation();
CREATE TRIGGER store_barcode_mask_raises_catalogue_generation
    BEFORE INSERT OR UPDATE OR DELETE OR TRUNCATE ON store_barcode_mask
    FOR EACH STATEMENT EXECUTE FUNCTION raise_catalogue_generation();
-- Of the store and its tenant only the columns the feed carries or finds them by: a profile
-- edit, a new logo or an invoice prefix leave the feed as it is.
CREATE TRIGGER store_raises_catalogue_generation
    BEFORE INSERT OR DELETE OR TRUNCATE ON store
    FOR EACH STATEMENT EXECUTE FUNCTION raise_catalogue_generation();
CREATE TRIGGER store_feed_columns_raise_catalogue_generation
    BEFORE UPDATE OF id, code, tenant_id, cash_rounding_unit ON store
    FOR EACH STATEMENT EXECUTE FUNCTION raise_catalogue_generation();
CREATE TRIGGER tenant_feed_columns_raise_catalogue_generation
    BEFORE UPDATE OF id, jurisdiction, base_currency ON tenant
    FOR EACH STATEMENT EXECUTE FUNCTION raise_catalogue_generation();
