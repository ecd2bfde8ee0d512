// Receipt bitmaps in a real browser canvas, and the till stand-in's print checks that later
// flows rely on: the print command's own cases and texts.

import { describe, expect, it } from 'vitest';
import { useBed } from './support/bed';
import { loadModule } from './support/page';
import type { PrinterSettings } from '../../src/store/commands';

const NO_PRINTER = 'No printer is set up on this machine — Settings → Printing';
// A 4 x 4 grey PNG: a logo the receipt dithers.
const LOGO =
    'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAAAAACMmsGiAAAAEklEQVR4nGNgYGD4z8DAwMDAAAAXBAEB2Q3M4QAAAABJRU5ErkJggg==';

describe('printing from the page', () => {
    const bed = useBed({ store: false });

    it('packs a drawn canvas row by row, the same bytes every time', async () => {
        const till = await bed.open();
        await loadModule(till.page, 'src/receipt/bitmap.ts', 'Bitmap');
        const got = await till.page.evaluate(() => {
            const draw = () => {
                const canvas = document.createElement('canvas');
                canvas.width = 576;
                canvas.height = 40;
                const g = canvas.getContext('2d')!;
                g.fillStyle = '#fff';
                g.fillRect(0, 0, 576, 40);
                g.fillStyle = '#000';
                g.fillRect(0, 0, 8, 1); // the first byte of the first row
                g.fillRect(568, 1, 8, 1); // the last byte of the second row
                g.font = '16px monospace';
                g.fillText('TOTAL 1,234.50', 10, 30);
                return (window as any).Bitmap.packCanvas(canvas);
            };
            const a = draw();
            const b = draw();
            const bytes = Uint8Array.from(atob(a.bits), (c) => c.charCodeAt(0));
            return { widthDots: a.widthDots, rows: a.rows, length: bytes.length, same: a.bits === b.bits,
                first: bytes[0], lastOfSecond: bytes[2 * 72 - 1], secondRowFirst: bytes[72] };
        });
        expect(got).toEqual({ widthDots: 576, rows: 40, length: 40 * 72, same: true, first: 0xff, lastOfSecond: 0xff, secondRowFirst: 0 });
    });

    const mm80none: PrinterSettings = { paper: 'mm80', connection: { kind: 'none' }, cut: true, auto_print: false };
    const mm58net: PrinterSettings = { paper: 'mm58', connection: { kind: 'network', address: '127.0.0.1:9100' }, cut: true, auto_print: false };
    const bits = (bytes: number) => Buffer.alloc(bytes).toString('base64');
    it.each([
        { name: 'a right bitmap with no printer', settings: mm80none, args: { widthDots: 576, rows: 2, bits: bits(144) }, error: NO_PRINTER },
        {
            name: 'a bitmap wider than the paper',
            settings: mm58net,
            args: { widthDots: 576, rows: 2, bits: bits(144) },
            error: 'the receipt is 576 dots wide but the paper is 384 — check Settings → Printing',
        },
        {
            name: 'a width that is no whole byte passes the length check and fails the paper',
            settings: mm80none,
            args: { widthDots: 570, rows: 1, bits: bits(72) },
            error: 'the receipt is 570 dots wide but the paper is 576 — check Settings → Printing',
        },
        {
            name: 'zero rows',
            settings: mm80none,
            args: { widthDots: 576, rows: 0, bits: '' },
            error: 'device receipt-printer reported: bitmap is 576x0 but carries 0 bytes, not 0',
        },
        {
            name: 'a line break in the Base64',
            settings: mm80none,
            args: { widthDots: 576, rows: 1, bits: 'AAAA\nAAAA' },
            error: 'device receipt-printer reported: bitmap is not valid base64: Invalid symbol 10, offset 4.',
        },
        {
            name: 'the wrong number of bytes',
            settings: mm80none,
            args: { widthDots: 576, rows: 2, bits: bits(143) },
            error: 'device receipt-printer reported: bitmap is 576x2 but carries 143 bytes, not 144',
        },
        { name: 'a right bitmap to a network printer', settings: mm58net, args: { widthDots: 384, rows: 1, bits: bits(48) }, error: null },
    ])('$name', async ({ settings, args, error }) => {
        const till = await bed.open({ printerSettings: settings });
        const answer = await till.page.evaluate(
            (a) => (window as any).tarvenel.invoke('print_receipt', a).then(() => null, (e: unknown) => String(e)),
            args,
        );
        expect(answer).toBe(error);
        const record = await till.record();
        const attempts = record.console.filter((line) => line.includes('printer.attempt'));
        expect(attempts).toHaveLength(1);
        expect(attempts[0]).toMatch(new RegExp(`^\\[till \\S+ \\S+\\]  info printer\\.attempt — receipt ${args.widthDots}x${args.rows} dots$`));
        expect(record.printed).toHaveLength(error === null ? 1 : 0);
    });

    // A receipt with every block: logo (dithered), tax breakup, tenders, IRN and QR code, warning.
    const profile = (logo: string) => ({
        store_code: 'QBN', store_name: 'Quatre Bornes', legal_name: 'Bonne Affaire Ltd', trade_name: 'Bonne Affaire',
        address: { line1: '12 Royal Road', line2: '', city: 'Quatre Bornes', postcode: '' },
        phone: '+230 400 0000', email: 'shop@example.test', website: '', tagline: 'Fresh every day',
        footer: ['Merci de votre visite'],
        layout: { logo: true, tagline: true, contact: true, cashier: true, time_of_day: true, item_tax_tags: true,
            tax_breakup: true, amount_in_words: true, payments: true, terms: ['Goods once sold are exchanged within 7 days'] },
        invoice_prefix: 'QBN', invoice_digits: 6, registrations: [{ label: 'BRN', value: 'C07000000' }],
        logo_data_url: logo, logo_updated_at: null,
    });
    const data = {
        kind: 'tax_invoice', number: 'QBN01-26-000042', issuedAt: '2026-03-01T09:30:00Z', cashier: 'Kevin M.', till: '01',
        currency: 'MUR',
        lines: [{ description: 'Cola 1.5 L', qty_milli: 2000n, uom: 'each', unit_price_minor: 6500n, discount_minor: 0n,
            gross_minor: 13000n, promotion: null, tag: 'S' }],
        taxes: [{ tag: 'S', label: 'VAT 15%', taxable_minor: 10783n, amount_minor: 1617n }],
        taxable_minor: 10783n, tax_minor: 2217n, gross_minor: 13000n, round_off_minor: 0n, payable_minor: 13000n,
        tenders: [{ method: 'cash', amount_minor: 13000n, tendered_minor: 20000n }], change_minor: 7000n,
        customer: null, reverses: null, authorityRef: 'IRN-0001', qrPayload: 'https://example.test/v/IRN-0001',
        warning: 'TEST SYSTEM — NOT A VALID FISCAL DOCUMENT', reprint: false,
    };
    it.each([
        { paper: 'mm80', dots: 576, connection: { kind: 'network', address: '127.0.0.1:9100' }, error: null },
        { paper: 'mm80', dots: 576, connection: { kind: 'none' }, error: NO_PRINTER },
        { paper: 'mm58', dots: 384, connection: { kind: 'network', address: '127.0.0.1:9100' }, error: null },
        { paper: 'mm58', dots: 384, connection: { kind: 'none' }, error: NO_PRINTER },
    ] as const)('draws a receipt for $paper paper to a $connection.kind printer', async ({ paper, dots, connection, error }) => {
        const till = await bed.open({ printerSettings: { paper, connection, cut: true, auto_print: false } as PrinterSettings });
        await loadModule(till.page, 'src/sale/printing.ts', 'Printing');
        await loadModule(till.page, 'src/receipt/bitmap.ts', 'Bitmap');
        const got = await till.page.evaluate(async ({ dots, profile, data }) => {
            const w = window as any;
            const draw = async () => w.Bitmap.packCanvas((await w.Printing.renderReceipt(profile, data, dots)).canvas);
            const a = await draw();
            const b = await draw();
            const faces = [...document.fonts].filter((f) => f.family.includes('IBM Plex Mono') && f.status === 'loaded').length;
            const answer = await w.tarvenel.invoke('print_receipt', a).then(() => null, (e: unknown) => String(e));
            return { widthDots: a.widthDots, rows: a.rows, bytes: atob(a.bits).length, same: a.bits === b.bits, faces, answer };
        }, { dots, profile: profile(LOGO), data });
        expect(got.widthDots).toBe(dots);
        expect(got.bytes).toBe(got.rows * Math.ceil(dots / 8));
        expect(got.rows).toBeGreaterThan(500);
        expect(got.same).toBe(true);
        expect(got.faces).toBeGreaterThan(0);
        expect(got.answer).toBe(error);
        expect((await till.record()).printed).toHaveLength(error === null ? 1 : 0);
    });

    it('answers the cash drawer and a test print as the till does', async () => {
        const till = await bed.open({ printerSettings: { ...mm80none, connection: { kind: 'usb', name: null } } });
        const invoke = (cmd: string, args: object) =>
            till.page.evaluate(([c, a]) => (window as any).tarvenel.invoke(c, a).then(() => null, (e: unknown) => String(e)), [cmd, args] as const);
        expect(await invoke('open_cash_drawer', {})).toBe('device cash-drawer is not connected');
        expect(await invoke('test_print', { address: '' })).toBe('device receipt-printer is not connected');
        expect(await invoke('test_print', { address: '10.0.0.9' })).toBeNull();
        expect(await invoke('test_print', {})).toBeNull();
        expect((await till.record()).printed.map((p) => p.target)).toEqual(['10.0.0.9', 'the default printer']);
    });
});
