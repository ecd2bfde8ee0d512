-- tenant: marks the demo shop, whose sign-ins the first-run screen shows
ALTER TABLE tenant ADD COLUMN demo BOOLEAN NOT NULL DEFAULT FALSE;
