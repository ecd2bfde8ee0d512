// The back office's own logic: what its forms send, where the store's refusals go, what a price
// is at a moment, how a count sheet and a batch of movements add up, how the stock list is shown.

import { describe, expect, it } from 'vitest';
import { BATCH_REFUSALS, batchMovements, batchProblems, type BatchLine } from '../../src/screens/stock/batch';
import { countScan, reviewLines, STOCKTAKE_REFUSALS, stocktakeBody, type CountLine } from '../../src/screens/stock/count_sheet';
import { checkDraft, draftOf, isShortCode, itemRefusals, saveBody, splitCodes } from '../../src/screens/catalogue/item_draft';
import { literalPattern } from '../../src/store/api';
import { priceStates } from '../../src/screens/catalogue/prices';
import { checkPromotion, offerText, promotionBody, promotionDraftOf, PROMOTION_REFUSALS } from '../../src/screens/catalogue/promotion_draft';
import { shownPositions } from '../../src/screens/stock/Stock';
import type { ItemListing, PromotionView } from '../../src/store/items';
import type { StockPosition } from '../../src/store/stock';
import { refusalField } from '../../src/ui/Form';

const listing = (over: Partial<ItemListing> = {}): ItemListing => ({
    id: '0190a7e0-0000-7000-8000-000000000001',
    sku: 'COK15L',
    name: 'Cola 1.5 L',
    tax_class: 'VATPET',
    tax_class_id: '0190a7e0-0000-7000-8000-0000000000aa',
    uom: 'each',
    barcodes: ['101', '5901234500048'],
    unit_price_minor: 6500n,
    price_valid_from: '2026-01-01T00:00:00Z',
    next_price_minor: null,
    next_price_from: null,
    ceiling_kind: null,
    ceiling_minor: null,
    age_restricted: false,
    active: true,
    category_id: null,
    category_code: null,
    category_name: null,
    reorder_level_milli: null,
    reorder_qty_milli: null,
    ...over,
});

describe('the item form', () => {
    it('splits codes typed one after another, and tells short codes by their bytes', () => {
        expect(splitCodes(' 5901234500048, 4087;\n2301  ')).toEqual(['5901234500048', '4087', '2301']);
        expect(splitCodes('   ')).toEqual([]);
        // Bytes, not characters: three two-byte letters are a barcode to the till.
        expect(isShortCode('ééé')).toBe(false);
        expect(isShortCode('éé')).toBe(true);
        expect(isShortCode('12345')).toBe(true);
        expect(isShortCode('123456')).toBe(false);
    });

    it("puts a kept item's codes in the field the till reads them by", () => {
        const d = draftOf(listing({ barcodes: ['101', '102', '5901234500048'] }));
        expect(d.barcodes).toBe('5901234500048');
        expect(d.shortCode).toBe('101 102');
    });

    it.each([
        { name: 'a new item without a price', over: {}, creating: true, problems: { price: 'enter the selling price' } },
        { name: 'a kept item needs no price here', over: {}, creating: false, problems: {} },
        {
            name: 'a long code under short code',
            over: { shortCode: '5901234500048' },
            creating: false,
            problems: { shortCode: '5901234500048 is a barcode: a short code has at most 5 characters' },
        },
        {
            name: 'a short code under barcodes',
            over: { barcodes: '4087 5901234500048' },
            creating: false,
            problems: { barcodes: '4087 is a short code: a barcode has 6 characters or more' },
        },
        { name: 'a ceiling kind without an amount', over: { ceilingKind: 'gazetted' }, creating: false, problems: { ceiling: 'enter the ceiling' } },
        {
            name: 'an amount the field could not read wins over its own check',
            over: { unreadable: { price: '12.345 has more than 2 decimals' } },
            creating: true,
            problems: { price: '12.345 has more than 2 decimals' },
        },
    ])('$name', ({ over, creating, problems }) => {
        const d = { ...draftOf(creating ? null : listing(), 'VATSTD'), ...over };
        const found = Object.fromEntries(Object.entries(checkDraft(d, creating)).filter(([, v]) => v));
        expect(found).toEqual(problems);
    });

    it.each([
        { name: 'a new item sends the price typed', item: null, price: 995n, sends: 995n },
        // A change never sets a price, but the store checks the body's price against the ceiling.
        { name: 'a change sends the price charged now', item: listing(), price: 1n, sends: 6500n },
        { name: 'or the queued one when none is charged', item: listing({ unit_price_minor: null, next_price_minor: 7000n }), price: null, sends: 7000n },
        { name: 'or the least price when it has none', item: listing({ unit_price_minor: null }), price: null, sends: 1n },
    ])('$name', ({ item, price, sends }) => {
        const d = { ...draftOf(item, 'VATSTD'), sku: 'NEW1', price };
        expect(saveBody(d, item).unit_price_minor).toBe(sends);
    });

    it('sends all the codes, a category or none, and a ceiling only with its kind', () => {
        const d = { ...draftOf(listing()), shortCode: '101', barcodes: '5901234500048 5901234500055', ceiling: 7000n, ceilingKind: '' };
        const body = saveBody(d, listing());
        expect(body.barcodes).toEqual(['5901234500048', '5901234500055', '101']);
        expect(body.category_code).toBeNull();
        expect([body.ceiling_kind, body.ceiling_minor]).toEqual([null, null]);
        const kept = saveBody({ ...d, ceilingKind: 'mrp', category: 'DRINKS' }, listing());
        expect([kept.ceiling_kind, kept.ceiling_minor, kept.category_code]).toEqual(['mrp', 7000n, 'DRINKS']);
    });

    it.each([
        ['an item needs a SKU', true, 'sku'],
        ["SKU 'COK15L' is already in use", true, 'sku'],
        ["'Each' is not a unit this till can sell in", true, 'uom'],
        ['price 150 is above the gazetted of 120, so it could never be sold', true, 'price'],
        ['price 150 is above the gazetted of 120, so it could never be sold', false, 'ceiling'],
        ['barcode 101 is already assigned to another item', false, 'shortCode'],
        ['barcode 5901234500048 is already assigned to another item', false, 'barcodes'],
        ["tax class '' not found", true, 'taxClass'],
        ["category 'dairy' not found", true, 'category'],
        ['the store server could not complete the request', true, null],
    ])('the refusal "%s" (new: %s) goes to %s', (text, creating, field) => {
        const d = { ...draftOf(listing()), shortCode: '101' };
        expect(refusalField(text, itemRefusals(d, creating))).toBe(field);
    });

    it('looks an item up by its own SKU, wildcards and all', () => {
        expect(literalPattern('A_1%\\B')).toBe('A\\_1\\%\\\\B');
    });
});

describe("what an item's prices are at a moment", () => {
    const now = Date.parse('2026-03-12T10:00:00Z');
    it.each([
        {
            name: 'a price queued for tomorrow beside the one charged',
            entries: [
                ['2026-03-12T20:00:00Z', null],
                ['2026-01-01T00:00:00Z', '2026-03-12T20:00:00Z'],
            ],
            states: ['queued', 'charged'],
        },
        {
            name: 'an earlier start left open beside a later one: the later is charged',
            entries: [
                ['2026-03-01T00:00:00Z', null],
                ['2026-02-01T00:00:00Z', null],
            ],
            states: ['charged', 'replaced'],
        },
        {
            name: 'a price that ended exactly now is no longer charged',
            entries: [['2026-01-01T00:00:00Z', '2026-03-12T10:00:00Z']],
            states: ['ended'],
        },
        {
            name: 'a price that starts exactly now is charged',
            entries: [['2026-03-12T10:00:00Z', null]],
            states: ['charged'],
        },
    ])('$name', ({ entries, states }) => {
        const history = entries.map(([from, to]) => ({ currency: 'MUR', unit_price_minor: 100n, valid_from: from!, valid_to: to }));
        expect(priceStates(history, now)).toEqual(states);
    });
});

describe('the promotion form', () => {
    const view = (over: Partial<PromotionView>): PromotionView => ({
        id: 'p1', code: 'TEN', name: 'Ten off', kind: 'percent_off', scope: 'all', sku: null, item_name: null,
        category_code: null, category_name: null, percent_bps: 1000, amount_minor: null, buy_qty: null, pay_qty: null,
        starts_on: null, ends_on: null, active: true, live: true, ...over,
    });

    it('sends only the members of the kind and scope chosen', () => {
        const d = { ...promotionDraftOf(view({})), kind: 'multibuy', scope: 'item', sku: 'cok15l', buy: 3n, pay: 2n, category: 'DRINKS', startsOn: '2026-03-13' };
        expect(promotionBody(d, true)).toEqual({
            code: 'TEN', name: 'Ten off', kind: 'multibuy', scope: 'item', sku: 'cok15l', category_code: null,
            percent_bps: null, amount_minor: null, buy_qty: 3, pay_qty: 2, starts_on: '2026-03-13', ends_on: null, active: true,
        });
        const amount = promotionBody({ ...d, kind: 'amount_off', scope: 'category', amount: 500n }, false);
        expect([amount.amount_minor, amount.buy_qty, amount.sku, amount.category_code, amount.active]).toEqual([500n, null, null, 'DRINKS', false]);
    });

    it('refuses counts the store cannot keep', () => {
        const d = { ...promotionDraftOf(null), buy: 2n ** 31n, percent: 10000n };
        expect(checkPromotion(d)).toEqual({ buy: 'that is too large' });
    });

    it.each([
        [view({ percent_bps: 1250 }), '12.5% off'],
        [view({ percent_bps: 10000 }), '100% off'],
        [view({ kind: 'amount_off', percent_bps: null, amount_minor: 500n }), '5.00 off each'],
        [view({ kind: 'multibuy', percent_bps: null, buy_qty: 3, pay_qty: 2 }), 'buy 3, pay for 2'],
    ])('%#: offers %s', (p, text) => {
        expect(offerText(p, 'MUR')).toBe(text);
    });

    it.each([
        ['the code is 2 to 12 letters or digits', 'code'],
        ['code TEN is already in use', 'code'],
        ['a multibuy is for one item — the units must be the same thing', 'scope'],
        ["item 'ABC1' not found", 'sku'],
        ['a multibuy needs an item sold by the piece, not by weight', 'sku'],
        ["category 'DAIRY' not found", 'category'],
        ['the promotion ends before it starts', 'endsOn'],
    ])('the refusal "%s" goes to %s', (text, field) => {
        expect(refusalField(text, PROMOTION_REFUSALS)).toBe(field);
    });
});

describe('the count sheet', () => {
    const each = { sku: 'COK15L', name: 'Cola', uom: 'each' };
    const kilo = { sku: 'TOMFRS', name: 'Tomatoes', uom: 'kilogram' };
    it('counts a piece per scan, a weighed code by its weight, and waits for a typed weight', () => {
        let lines: CountLine[] = [];
        for (const item of [each, each, { ...kilo, qtyMilli: 1250n }, each, { ...kilo, qtyMilli: 500n }, kilo]) {
            lines = countScan(lines, item).lines;
        }
        expect(lines.map((l) => [l.sku, l.counted])).toEqual([
            ['COK15L', 3000n],
            ['TOMFRS', 1750n],
        ]);
        const typed = countScan([], kilo);
        expect([typed.at, typed.lines[0]!.counted]).toEqual([0, null]);
    });

    it('reviews each count against what is on hand, an item never moved at 0', () => {
        const lines: CountLine[] = [
            { ...each, counted: 4200n, unreadable: null },
            { ...kilo, counted: 0n, unreadable: null },
            { sku: 'NEW1', name: 'New', uom: 'each', counted: 1000n, unreadable: null },
        ];
        const review = reviewLines(lines, new Map([['COK15L', 5000n], ['TOMFRS', -300n]]));
        expect(review.map((l) => [l.before, l.delta])).toEqual([
            [5000n, -800n],
            [-300n, 300n],
            [0n, 1000n],
        ]);
        expect(stocktakeBody('S-12', '  ', lines)).toEqual({
            reference: 'S-12',
            reason: null,
            counts: [
                { sku: 'COK15L', counted_milli: 4200n },
                { sku: 'TOMFRS', counted_milli: 0n },
                { sku: 'NEW1', counted_milli: 1000n },
            ],
        });
    });

    it.each([
        ['a stocktake needs a reference', 'reference'],
        ['COK15L: a count cannot be negative', 'count:COK15L'],
        ["item 'A: B' not found", 'count:A: B'],
        ['nothing was counted', null],
    ])('the refusal "%s" goes to %s', (text, field) => {
        expect(refusalField(text, STOCKTAKE_REFUSALS)).toBe(field);
    });
});

describe('a batch of movements', () => {
    const line = (over: Partial<BatchLine>): BatchLine => ({
        id: 1, sku: 'COK15L', name: 'Cola', uom: 'each', kind: 'goods_receipt', qty: 1000n, cost: 4000n, reason: '', unreadable: {}, ...over,
    });

    it.each([
        { name: 'goods in with its cost', l: line({}), problems: {} },
        { name: 'goods in without a cost', l: line({ cost: null }), problems: { 'cost:1': 'enter the unit cost' } },
        { name: 'a write-off without a reason', l: line({ kind: 'theft', cost: null, reason: '  ' }), problems: { 'reason:1': 'give the reason' } },
        { name: 'no quantity', l: line({ qty: null }), problems: { 'qty:1': 'enter the quantity' } },
        { name: 'a quantity of nothing', l: line({ qty: 0n }), problems: { 'qty:1': 'a movement moves more than nothing' } },
    ])('$name', ({ l, problems }) => {
        const found = Object.fromEntries(Object.entries(batchProblems([l])).filter(([, v]) => v));
        expect(found).toEqual(problems);
    });

    it('sends each line as the ledger reads it', () => {
        const sent = batchMovements(
            [line({}), line({ id: 2, kind: 'adjust_down', cost: 4000n, reason: 'broken seal', qty: 2000n }), line({ id: 3, kind: 'transfer_out', cost: 99n })],
            ' DN-7 ',
        );
        expect(sent).toEqual([
            { sku: 'COK15L', kind: 'goods_receipt', qty_milli: 1000n, uom: 'each', unit_cost_minor: 4000n, reason: null, negative: false, reference: ' DN-7 ' },
            { sku: 'COK15L', kind: 'stocktake_adjustment', qty_milli: 2000n, uom: 'each', unit_cost_minor: null, reason: 'broken seal', negative: true, reference: ' DN-7 ' },
            { sku: 'COK15L', kind: 'transfer_out', qty_milli: 1000n, uom: 'each', unit_cost_minor: null, reason: null, negative: false, reference: ' DN-7 ' },
        ]);
    });

    it.each([
        ['COK15L: a movement quantity must be positive; direction comes from the kind', 'sku:COK15L'],
        ['COK15L: a goods_receipt movement is missing something the ledger requires', 'sku:COK15L'],
        ["item 'NOPE' not found", 'sku:NOPE'],
        ['no movements submitted', null],
    ])('the refusal "%s" goes to %s', (text, field) => {
        expect(refusalField(text, BATCH_REFUSALS)).toBe(field);
    });
});

describe('the stock list', () => {
    const p = (sku: string, name: string, on: bigint): StockPosition => ({
        sku, name, on_hand_milli: on, uom: 'each', average_cost_minor: 0n, value_minor: 0n, last_movement_at: '2026-03-12T10:00:00Z',
    });
    // As the store sends them: lowest on hand first.
    const all = [p('B2', 'café noir', -1000n), p('A1', 'Zebra cakes', 0n), p('C3', 'Cafetière', 5000n), p('D4', 'apples', 9000n)];
    it.each([
        { name: 'by name, in the order of bytes', q: '', low: false, skus: ['C3', 'A1', 'D4', 'B2'] },
        { name: 'lowest first as the store sent them', q: '', low: true, skus: ['B2', 'A1', 'C3', 'D4'] },
        { name: 'a search folds accents and case', q: ' CAFE ', low: true, skus: ['B2', 'C3'] },
        { name: 'a search finds SKUs too', q: 'd4', low: false, skus: ['D4'] },
    ])('$name', ({ q, low, skus }) => {
        expect(shownPositions(all, q, low).map((x) => x.sku)).toEqual(skus);
    });
});
