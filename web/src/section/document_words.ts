// The store's words for documents and their fiscal state, as the pages write them.

const KINDS: Record<string, string> = {
    tax_invoice: 'Tax invoice',
    bill_of_supply: 'Bill of supply',
    credit_note: 'Credit note',
    debit_note: 'Debit note',
    proforma: 'Proforma',
    training: 'Training',
};

export function kindText(kind: string): string {
    return KINDS[kind] ?? kind;
}

// A document's standing with the authority: no fiscal record yet (the till sent none), waiting,
// fiscalised, or held (the authority has it but its IRN never came back; only Record IRN ends it).
export function fiscalText(state: string | null, held = false): string {
    if (held && state !== 'acked') return 'Held by the MRA';
    switch (state) {
        case null:
            return 'Not sent';
        case 'pending':
            return 'Waiting';
        case 'acked':
            return 'Fiscalised';
        case 'failed':
            return 'Failed';
        default:
            return state;
    }
}
