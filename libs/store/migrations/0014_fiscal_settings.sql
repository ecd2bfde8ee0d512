-- fiscal_config: the seller exactly as registered with the authority, EBS counter, tax-code convention
ALTER TABLE fiscal_config
    ADD COLUMN seller_name         TEXT NOT NULL DEFAULT '',
    ADD COLUMN seller_trade_name   TEXT NOT NULL DEFAULT '',
    ADD COLUMN seller_tan          TEXT NOT NULL DEFAULT '',
    ADD COLUMN seller_brn          TEXT NOT NULL DEFAULT '',
    ADD COLUMN seller_addr         TEXT NOT NULL DEFAULT '',
    ADD COLUMN seller_phone        TEXT NOT NULL DEFAULT '',
    ADD COLUMN ebs_counter_no      TEXT NOT NULL DEFAULT '1',
    ADD COLUMN tax_code_convention TEXT NOT NULL DEFAULT 'mra'
                                   CHECK (tax_code_convention IN ('mra', 'legacy'));

-- fiscal_config: column comments
COMMENT ON COLUMN fiscal_config.seller_tan IS
    'Stored exactly as registered: MRA rejects an invoice whose TAN is not the issuer''s.';
COMMENT ON COLUMN fiscal_config.tax_code_convention IS
    'mra = TC01 is 15% per the MRA template. legacy = the transposed pair the existing integration sends.';

-- fiscal_credential: the gateway key, kept apart from fiscal_config
CREATE TABLE fiscal_credential (
    store_id  UUID PRIMARY KEY REFERENCES store(id),
    secret    TEXT NOT NULL CHECK (length(secret) > 0),
    last_four TEXT NOT NULL CHECK (length(last_four) <= 4),
    set_at    TIMESTAMPTZ NOT NULL DEFAULT now(),
    set_by    TEXT NOT NULL
);

-- fiscal_credential: no rights for PUBLIC
REVOKE ALL ON fiscal_credential FROM PUBLIC;

-- fiscal_credential: comments
COMMENT ON TABLE fiscal_credential IS
    'The fiscalisation gateway key. Write-only through the API: no endpoint returns `secret`.';
COMMENT ON COLUMN fiscal_credential.last_four IS
    'Shown in the back office so an operator can tell which key is installed.';
