-- numbering_format: a tenant's prefix and padding per office document type; no row means
-- the built-in default
CREATE TABLE numbering_format (
    tenant_id UUID NOT NULL REFERENCES tenant (id),
    document_type TEXT NOT NULL CHECK (document_type IN ('purchase', 'purchase_return', 'expense', 'income')),
    prefix TEXT NOT NULL CHECK (prefix ~ '^[A-Z0-9]{1,6}$'),
    pad INTEGER NOT NULL DEFAULT 6 CHECK (pad BETWEEN 3 AND 8),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    PRIMARY KEY (tenant_id, document_type)
);
