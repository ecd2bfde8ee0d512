-- item_category: a browsing and reporting label; it carries no money
CREATE TABLE item_category (
    id         UUID PRIMARY KEY,
    tenant_id  UUID NOT NULL REFERENCES tenant (id),
    code       TEXT NOT NULL,
    name       TEXT NOT NULL CHECK (length(trim(name)) > 0),
    sort_order INTEGER NOT NULL DEFAULT 0,
    active     BOOLEAN NOT NULL DEFAULT TRUE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    UNIQUE (tenant_id, code)
);

-- item: its category; removing a category leaves its items uncategorised
ALTER TABLE item ADD COLUMN category_id UUID REFERENCES item_category (id) ON DELETE SET NULL;

-- item: the items of a category
CREATE INDEX item_by_category ON item (tenant_id, category_id);
