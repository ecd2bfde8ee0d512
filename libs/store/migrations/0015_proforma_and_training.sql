-- sale_document: proformas and training documents are kinds of their own, not flags
ALTER TABLE sale_document DROP CONSTRAINT sale_document_kind_check;

ALTER TABLE sale_document
    ADD CONSTRAINT sale_document_kind_check
    CHECK (kind IN ('tax_invoice', 'bill_of_supply', 'credit_note', 'debit_note', 'proforma', 'training'));

COMMENT ON COLUMN sale_document.kind IS
    'tax_invoice | bill_of_supply | credit_note | debit_note | proforma | training. '
    'The last two are transmitted and referenced but are neither a sale nor a demand for payment.';
