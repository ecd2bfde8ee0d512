-- fiscal_config: gateway environment, contract version and production sign-off
ALTER TABLE fiscal_config
    ADD COLUMN environment      TEXT NOT NULL DEFAULT 'development'
                                CHECK (environment IN ('development', 'sandbox', 'production')),
    ADD COLUMN contract_version TEXT NOT NULL DEFAULT 'mra-middleware-1',
    ADD COLUMN promoted_at      TIMESTAMPTZ,
    ADD COLUMN promoted_by      TEXT,
    ADD CONSTRAINT fiscal_config_production_is_signed_off
        CHECK (environment <> 'production' OR (promoted_at IS NOT NULL AND promoted_by IS NOT NULL));

-- fiscal_config: column comments
COMMENT ON COLUMN fiscal_config.environment IS
    'development | sandbox | production. Anything but production must be visible on the till and printed on the receipt.';

-- fiscal_entry: the gateway environment each document was sent to
ALTER TABLE fiscal_entry
    ADD COLUMN environment TEXT NOT NULL DEFAULT 'development';

-- fiscal_entry: a period that mixes development and production submissions must stay separable
CREATE INDEX fiscal_entry_by_environment ON fiscal_entry (tenant_id, environment, issued_at);
