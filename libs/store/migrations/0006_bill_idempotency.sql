-- sale_document: the till's identity for a submission, so a repeated POST records one document
ALTER TABLE sale_document ADD COLUMN client_ref UUID;

CREATE UNIQUE INDEX sale_document_client_ref ON sale_document (tenant_id, client_ref)
    WHERE client_ref IS NOT NULL;

COMMENT ON COLUMN sale_document.client_ref IS
    'Minted by the till before the first send. Makes POST /bills idempotent.';
