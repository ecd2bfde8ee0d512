// The receipt's words and layout: amounts in words, and which blocks the profile's layout
// switches print.

import { describe, expect, it } from 'vitest';
import type { BusinessProfile, ReceiptLayout } from '../../src/store/bootstrap';
import { type ReceiptData, receiptBlocks, receiptText, spread, wrap } from '../../src/receipt/receipt';
import { amountInWords } from '../../src/receipt/words';

describe('amounts in words', () => {
    it.each([
        [51862n, 'MUR', 'Five hundred and eighteen rupees and sixty-two cents'],
        [100n, 'MUR', 'One rupee'],
        [1n, 'MUR', 'Zero rupees and one cent'],
        [100500n, 'INR', 'One thousand and five rupees'],
        [123456789n, 'MUR', 'One million two hundred and thirty-four thousand five hundred and sixty-seven rupees and eighty-nine cents'],
        [922337203685477580n, 'MUR', expect.stringMatching(/^Nine quadrillion two hundred and twenty-three trillion .* rupees and eighty cents$/)],
        [-250n, 'MUR', 'Minus two rupees and fifty cents'],
    ])('%s %s', (minor, currency, words) => {
        expect(amountInWords(minor, currency)).toEqual(words);
    });
});

describe('laying out a line', () => {
    it('puts a right figure at the edge and wraps what does not fit', () => {
        expect(spread('Tax', '43.89', 16)).toEqual(['Tax        43.89']);
        expect(spread('A very long item name', '1,234.50', 16)).toEqual(['A very long item', 'name', '        1,234.50']);
        expect(wrap('Arabica ground coffee 250 g', 10)).toEqual(['Arabica', 'ground', 'coffee 250', 'g']);
    });
});

const ALL: ReceiptLayout = {
    logo: true, tagline: true, contact: true, cashier: true, time_of_day: true, item_tax_tags: true,
    tax_breakup: true, amount_in_words: true, payments: true, terms: ['No refunds on fresh goods'],
};

function profile(layout: Partial<ReceiptLayout>): BusinessProfile {
    return {
        store_code: 'QBN', store_name: 'Quatre Bornes', legal_name: 'Bonne Affaire Ltd', trade_name: 'Bonne Affaire',
        address: { line1: '12 Royal Road', line2: '', city: 'Quatre Bornes', postcode: '' },
        phone: '+230 400 0000', email: '', website: '', tagline: 'Fresh every day', footer: ['Merci'],
        layout: { ...ALL, ...layout }, invoice_prefix: 'QBN', invoice_digits: 6,
        registrations: [{ label: 'BRN', value: 'C07000000' }], logo_data_url: 'data:image/png;base64,AAAA', logo_updated_at: null,
    };
}

const DATA: ReceiptData = {
    kind: 'tax_invoice', number: 'QBN01-26-000007', issuedAt: '2026-03-01T09:30:00Z', cashier: 'Kevin M.', till: '01', currency: 'MUR',
    lines: [{ description: 'Coffee', qty_milli: 1000n, uom: 'each', unit_price_minor: 18500n, discount_minor: 1850n, gross_minor: 16650n,
        promotion: { code: 'CAF10', name: 'Coffee 10% off' }, tag: 'S' }],
    taxes: [{ tag: 'S', label: 'VAT 15%', taxable_minor: 14478n, amount_minor: 2172n }],
    taxable_minor: 14478n, tax_minor: 2172n, gross_minor: 16650n, round_off_minor: 0n, payable_minor: 16650n,
    tenders: [{ method: 'cash', amount_minor: 16650n, tendered_minor: 20000n }], change_minor: 3350n,
    customer: null, reverses: null, authorityRef: 'IRN42', qrPayload: 'qr', warning: 'SANDBOX — NOT A VALID FISCAL DOCUMENT', reprint: false,
};

describe('the layout switches', () => {
    const text = (layout: Partial<ReceiptLayout>) => receiptText(receiptBlocks(profile(layout), DATA, 40), 40);
    it.each([
        { off: 'logo', gone: '[logo]' },
        { off: 'tagline', gone: 'Fresh every day' },
        { off: 'contact', gone: '+230 400 0000' },
        { off: 'cashier', gone: 'Kevin M.' },
        { off: 'item_tax_tags', gone: '185.00 S' },
        { off: 'tax_breakup', gone: 'S VAT 15% on 144.78' },
        { off: 'amount_in_words', gone: 'One hundred and sixty-six rupees' },
        { off: 'payments', gone: 'Change' },
    ] as { off: keyof ReceiptLayout; gone: string }[])('$off off leaves out "$gone" and nothing else', ({ off, gone }) => {
        const all = text({});
        const without = text({ [off]: false });
        expect(all).toContain(gone);
        expect(without).not.toContain(gone);
        // What no switch governs stays.
        for (const kept of ['Bonne Affaire', 'BRN: C07000000', 'TAX INVOICE', 'QBN01-26-000007', 'TOTAL MUR', 'IRN IRN42', '[QR code]', 'SANDBOX']) {
            expect(without).toContain(kept);
        }
    });

    it('prints the time of day (on the store\'s clock, whatever the machine\'s) and the terms only when switched on', () => {
        expect(text({})).toMatch(/Date\s+1 Mar 2026, 13:30$/m);
        expect(text({ time_of_day: false })).toMatch(/Date\s+1 Mar 2026$/m);
        expect(text({})).toContain('No refunds on fresh goods');
        expect(text({ terms: [] })).not.toContain('No refunds on fresh goods');
    });
});
