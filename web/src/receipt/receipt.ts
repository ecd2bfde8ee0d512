// What a printed document says, laid out in the columns of the paper: the business profile's
// header under its layout switches, the document's title, number and date, its lines, the tax
// breakup, the total, the amount in words, the tenders, the authority's reference and QR code,
// the warning of a test system, the terms and the footer. The same blocks are drawn on the
// receipt canvas (receipt_canvas.ts) and shown on screen as text, so both say the same.
//
// Any sale document can be laid out: a bill, a credit note, a reprint of either.

import type { Treatment } from '../pricing/feed';
import type { BusinessProfile } from '../store/bootstrap';
import type { BillDetail, BillLine, BillTender } from '../store/documents';
import { formatMoney, formatQuantity } from '../ui/money';
import { amountInWords } from './words';
import { dayOfInstant, formatDay, formatInstant } from '../ui/dates';

export interface ReceiptLine {
    description: string;
    qty_milli: bigint;
    uom: string;
    unit_price_minor: bigint;
    discount_minor: bigint;
    manual_discount_minor?: bigint; // the part of it given by hand; the rest is the rule's
    gross_minor: bigint;
    promotion: { code: string; name: string } | null; // the name empty when the till no longer knows it
    tag: string; // the tax tag: "S", "Z", "E", "N"
}

export interface ReceiptTax {
    tag: string;
    label: string; // "VAT 15%", "Levy"
    taxable_minor: bigint;
    amount_minor: bigint;
}

export interface ReceiptTender {
    method: string;
    amount_minor: bigint;
    tendered_minor?: bigint;
    reference?: string;
    masked?: string;
}

export interface ReceiptData {
    kind: string; // the document kind: "tax_invoice", "credit_note", ...
    number: string;
    issuedAt: string; // RFC 3339
    cashier: string | null;
    till: string | null;
    currency: string;
    lines: ReceiptLine[];
    taxes: ReceiptTax[];
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
    round_off_minor: bigint;
    payable_minor: bigint;
    tenders: ReceiptTender[];
    change_minor: bigint;
    customer: string | null;
    reverses: string | null;
    authorityRef: string | null;
    qrPayload: string | null;
    warning: string | null;
    reprint: boolean;
}

// A sale document as the store keeps it, which is all a receipt is drawn from: the bill just
// settled reads as the store records it (its body with the cashier's and customer's names), a
// reprint reads the store's record of it (GET /v1/bills/{number}). So the two draw the same.
export type ReceiptSource = Pick<
    BillDetail,
    | 'kind'
    | 'number'
    | 'issued_at'
    | 'cashier'
    | 'till_code'
    | 'currency'
    | 'reverses'
    | 'taxable_minor'
    | 'tax_minor'
    | 'gross_minor'
    | 'round_off_minor'
    | 'payable_minor'
    | 'authority_ref'
    | 'qr_payload'
    | 'receipt_warning'
> & {
    customer: { name: string } | null;
    lines: (Pick<
        BillLine,
        'description' | 'qty_milli' | 'uom' | 'unit_price_minor' | 'discount_minor' | 'taxable_minor' | 'gross_minor' | 'promotion_code' | 'treatment' | 'taxes'
    > &
        Partial<Pick<BillLine, 'manual_discount_minor'>>)[];
    tenders: (Pick<BillTender, 'method' | 'amount_minor'> & Partial<Pick<BillTender, 'tendered_minor' | 'reference' | 'masked'>>)[];
};

const TAGS: Record<Treatment, string> = { standard: 'S', zero_rated: 'Z', exempt: 'E', non_taxable: 'N' };

export function taxTag(treatment: Treatment): string {
    return TAGS[treatment] ?? 'N';
}

function percent(bps: number): string {
    const whole = Math.floor(bps / 100);
    const rest = bps % 100;
    return rest === 0 ? `${whole}%` : `${whole}.${String(rest).padStart(2, '0').replace(/0$/, '')}%`;
}

// The tax breakup by tag and rate: the VAT of each rate with the base it was charged on, the levy.
function breakup(lines: ReceiptSource['lines']): ReceiptTax[] {
    const rows = new Map<string, ReceiptTax>();
    for (const line of lines) {
        const tag = taxTag(line.treatment);
        for (const t of line.taxes) {
            const label = t.component === 'LEVY' ? 'Levy' : `VAT ${percent(t.rate_bps)}`;
            const key = `${tag}|${label}`;
            const row = rows.get(key) ?? { tag, label, taxable_minor: 0n, amount_minor: 0n };
            if (t.component !== 'LEVY') row.taxable_minor += line.taxable_minor;
            row.amount_minor += t.amount_minor;
            rows.set(key, row);
        }
        if (line.taxes.length === 0) {
            const label = line.treatment === 'exempt' ? 'Exempt' : 'Not taxed';
            const key = `${tag}|${label}`;
            const row = rows.get(key) ?? { tag, label, taxable_minor: 0n, amount_minor: 0n };
            row.taxable_minor += line.taxable_minor;
            rows.set(key, row);
        }
    }
    return [...rows.values()];
}

// The receipt of a sale document; `promotionNames` names the rules by code.
export function receiptOf(source: ReceiptSource, promotionNames: ReadonlyMap<string, string>, reprint: boolean): ReceiptData {
    let change = 0n;
    for (const t of source.tenders) {
        if (t.tendered_minor != null && t.tendered_minor > t.amount_minor) change += t.tendered_minor - t.amount_minor;
    }
    return {
        kind: source.kind,
        number: source.number,
        issuedAt: source.issued_at,
        cashier: source.cashier,
        till: source.till_code,
        currency: source.currency,
        lines: source.lines.map((l) => ({
            description: l.description,
            qty_milli: l.qty_milli,
            uom: l.uom,
            unit_price_minor: l.unit_price_minor,
            discount_minor: l.discount_minor,
            manual_discount_minor: l.manual_discount_minor ?? 0n,
            gross_minor: l.gross_minor,
            promotion: l.promotion_code ? { code: l.promotion_code, name: promotionNames.get(l.promotion_code) ?? '' } : null,
            tag: taxTag(l.treatment),
        })),
        taxes: breakup(source.lines),
        taxable_minor: source.taxable_minor,
        tax_minor: source.tax_minor,
        gross_minor: source.gross_minor,
        round_off_minor: source.round_off_minor,
        payable_minor: source.payable_minor,
        tenders: source.tenders.map((t) => {
            const tender: ReceiptTender = { method: t.method, amount_minor: t.amount_minor };
            if (t.tendered_minor != null) tender.tendered_minor = t.tendered_minor;
            if (t.reference) tender.reference = t.reference;
            if (t.masked) tender.masked = t.masked;
            return tender;
        }),
        change_minor: change,
        customer: source.customer?.name ?? null,
        reverses: source.reverses,
        authorityRef: source.authority_ref,
        qrPayload: source.qr_payload,
        warning: source.receipt_warning,
        reprint,
    };
}

export type Block =
    | { kind: 'text'; text: string; align: 'left' | 'center'; bold?: boolean }
    | { kind: 'rule' }
    | { kind: 'gap' }
    | { kind: 'logo'; dataUrl: string }
    | { kind: 'qr'; payload: string };

const TITLES: Record<string, string> = {
    tax_invoice: 'TAX INVOICE',
    bill_of_supply: 'BILL OF SUPPLY',
    credit_note: 'CREDIT NOTE',
    debit_note: 'DEBIT NOTE',
    proforma: 'PROFORMA INVOICE',
    training: 'TRAINING — NOT A SALE',
};

export function documentTitle(kind: string): string {
    return TITLES[kind] ?? kind.toUpperCase();
}

const METHODS: Record<string, string> = {
    cash: 'Cash',
    card: 'Card',
    upi: 'UPI',
    wallet: 'Wallet',
    gift_card: 'Gift card',
    store_credit: 'Store credit',
    loyalty_points: 'Loyalty points',
    meal_voucher: 'Meal voucher',
    account: 'On account',
};

export function methodName(method: string): string {
    return METHODS[method] ?? method;
}

const UNITS: Record<string, string> = { kilogram: 'kg', gram: 'g', litre: 'L', millilitre: 'ml', each: '' };

// The date (and time of day) of an instant on the store's clock, as every screen writes it: a
// till whose machine keeps another zone prints the shop's own time.
export function localWhen(iso: string, withTime: boolean): string {
    return withTime ? formatInstant(iso) : formatDay(dayOfInstant(iso));
}

// Text cut to a width in characters; longer text wraps at spaces where it can.
export function wrap(text: string, width: number): string[] {
    const out: string[] = [];
    let rest = text.trim();
    while (rest.length > width) {
        let cut = rest.lastIndexOf(' ', width);
        if (cut <= 0) cut = width;
        out.push(rest.slice(0, cut).trimEnd());
        rest = rest.slice(cut).trimStart();
    }
    if (rest.length > 0 || out.length === 0) out.push(rest);
    return out;
}

// A left text and a right text on one line; a left text too long for both goes on a line of its own.
export function spread(left: string, right: string, width: number): string[] {
    if (left.length + 1 + right.length <= width) return [left + ' '.repeat(width - left.length - right.length) + right];
    return [...wrap(left, width), ' '.repeat(Math.max(0, width - right.length)) + right];
}

// Blocks laid out in the paper's columns: text wrapped to the left or centred, and a label with
// its figure at the right edge.
export interface BlockWriter {
    blocks: Block[];
    left(text: string, bold?: boolean): void;
    center(text: string, bold?: boolean): void;
    pair(l: string, r: string, bold?: boolean): void;
}

export function blockWriter(columns: number): BlockWriter {
    const blocks: Block[] = [];
    return {
        blocks,
        left(text, bold = false) {
            for (const line of wrap(text, columns)) blocks.push({ kind: 'text', text: line, align: 'left', bold });
        },
        center(text, bold = false) {
            for (const line of wrap(text, columns)) blocks.push({ kind: 'text', text: line, align: 'center', bold });
        },
        pair(l, r, bold = false) {
            for (const line of spread(l, r, columns)) blocks.push({ kind: 'text', text: line, align: 'left', bold });
        },
    };
}

// The seller: names, address and registrations always; logo, tagline and contact by switch.
export function sellerBlocks(profile: BusinessProfile, w: BlockWriter): void {
    const layout = profile.layout;
    const { blocks, center } = w;
    if (layout.logo && profile.logo_data_url) blocks.push({ kind: 'logo', dataUrl: profile.logo_data_url });
    center(profile.trade_name || profile.store_name, true);
    if (profile.legal_name && profile.legal_name !== (profile.trade_name || profile.store_name)) center(profile.legal_name);
    if (layout.tagline && profile.tagline) center(profile.tagline);
    const a = profile.address;
    for (const line of [a.line1, a.line2, [a.city, a.postcode].filter(Boolean).join(' ')]) if (line) center(line);
    if (layout.contact) {
        const contact = [profile.phone, profile.email, profile.website].filter(Boolean).join(' · ');
        if (contact) center(contact);
    }
    for (const r of profile.registrations) center(`${r.label}: ${r.value}`);
    blocks.push({ kind: 'rule' });
}

export function receiptBlocks(profile: BusinessProfile, data: ReceiptData, columns: number): Block[] {
    const layout = profile.layout;
    const money = (minor: bigint) => formatMoney(minor, data.currency);
    const w = blockWriter(columns);
    const { blocks, left, center, pair } = w;
    sellerBlocks(profile, w);

    center(documentTitle(data.kind), true);
    if (data.reprint) center('REPRINT');
    pair('No.', data.number, true);
    pair('Date', localWhen(data.issuedAt, layout.time_of_day));
    if (layout.cashier && data.cashier) pair('Cashier', data.cashier);
    if (data.till) pair('Lane', data.till);
    if (data.reverses) pair('Reverses', data.reverses);
    if (data.customer) pair('Customer', data.customer);
    blocks.push({ kind: 'rule' });

    for (const line of data.lines) {
        left(line.description);
        const unit = UNITS[line.uom] ?? line.uom;
        const qty = `${formatQuantity(line.qty_milli)}${unit ? ` ${unit}` : ''}`;
        const extended = line.gross_minor + line.discount_minor;
        const tag = layout.item_tax_tags ? ` ${line.tag}` : '';
        pair(`  ${qty} x ${money(line.unit_price_minor)}`, `${money(extended)}${tag}`);
        // The rule's part under its name, the part given by hand as a discount.
        const pad = tag ? ' '.repeat(tag.length) : '';
        const byHand = line.manual_discount_minor ?? 0n;
        const byRule = line.discount_minor - byHand;
        if (byRule !== 0n) {
            const promo = line.promotion ? [line.promotion.code, line.promotion.name].filter(Boolean).join(' ') : 'Discount';
            pair(`  ${promo}`, `-${money(byRule)}${pad}`);
        }
        if (byHand !== 0n) pair('  Discount', `-${money(byHand)}${pad}`);
    }
    blocks.push({ kind: 'rule' });

    if (layout.tax_breakup && data.taxes.length > 0) {
        for (const t of data.taxes) {
            const base = t.label === 'Levy' ? '' : ` on ${money(t.taxable_minor)}`;
            pair(`${t.tag} ${t.label}${base}`, money(t.amount_minor));
        }
    }
    pair('Tax', money(data.tax_minor));
    if (data.round_off_minor !== 0n) {
        pair('Total', money(data.gross_minor));
        pair('Rounding', money(data.round_off_minor));
    }
    pair(`TOTAL ${data.currency}`, money(data.payable_minor), true);
    if (layout.amount_in_words) left(amountInWords(data.payable_minor, data.currency));

    if (layout.payments && data.tenders.length > 0) {
        blocks.push({ kind: 'rule' });
        for (const t of data.tenders) {
            const detail = [t.masked, t.reference ? `ref ${t.reference}` : ''].filter(Boolean).join(' ');
            const name = methodName(t.method) + (detail ? ` ${detail}` : '');
            pair(name, money(t.tendered_minor ?? t.amount_minor));
        }
        if (data.change_minor > 0n) pair('Change', money(data.change_minor), true);
    }

    if (data.authorityRef || data.qrPayload || data.warning) blocks.push({ kind: 'rule' });
    if (data.authorityRef) center(`IRN ${data.authorityRef}`);
    if (data.qrPayload) blocks.push({ kind: 'qr', payload: data.qrPayload });
    if (data.warning) center(data.warning, true);

    if (layout.terms.length > 0) {
        blocks.push({ kind: 'rule' });
        for (const t of layout.terms) left(t);
    }
    if (profile.footer.length > 0) {
        blocks.push({ kind: 'gap' });
        for (const f of profile.footer) center(f);
    }
    return blocks;
}

// The receipt as plain text, one line per text block (the logo and QR code as a marker).
export function receiptText(blocks: readonly Block[], columns: number): string {
    return blocks
        .map((b) => {
            switch (b.kind) {
                case 'text': {
                    if (b.align === 'left') return b.text;
                    const room = Math.max(0, columns - b.text.length);
                    return ' '.repeat(Math.floor(room / 2)) + b.text;
                }
                case 'rule':
                    return '-'.repeat(columns);
                case 'gap':
                    return '';
                case 'logo':
                    return '[logo]';
                case 'qr':
                    return '[QR code]';
            }
            return '';
        })
        .join('\n');
}
