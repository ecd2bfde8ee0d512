// The business profile being edited: its texts as typed, the footer and the terms one line of
// text each, and the receipt's layout switches; what the store is sent, and the profile the
// receipt preview is drawn from. The store cleans every text (white space runs made one space,
// each text cut at its length, footer and terms at six lines of 48 characters, blank lines
// dropped); the preview cleans them the same way, so it shows what the store will keep.

import type { BusinessProfile, ReceiptLayout } from '../../store/bootstrap';

export type LayoutSwitch = Exclude<keyof ReceiptLayout, 'terms'>;

export const LAYOUT_SWITCHES: { key: LayoutSwitch; label: string }[] = [
    { key: 'logo', label: 'Print the logo' },
    { key: 'tagline', label: 'Print the tagline' },
    { key: 'contact', label: 'Print the contact line' },
    { key: 'cashier', label: "Print the cashier's name" },
    { key: 'time_of_day', label: 'Print the time of day' },
    { key: 'item_tax_tags', label: "Print each line's tax tag" },
    { key: 'tax_breakup', label: 'Print the tax breakdown' },
    { key: 'amount_in_words', label: 'Print the amount in words' },
    { key: 'payments', label: 'Print the payments' },
];

export interface ProfileDraft {
    storeName: string;
    legalName: string;
    tradeName: string;
    line1: string;
    line2: string;
    city: string;
    postcode: string;
    phone: string;
    email: string;
    website: string;
    tagline: string;
    footer: string; // one line of the receipt's footer a line
    terms: string; // one line of the conditions of sale a line
    layout: Record<LayoutSwitch, boolean>;
}

export function draftOf(p: BusinessProfile): ProfileDraft {
    const layout = {} as Record<LayoutSwitch, boolean>;
    for (const s of LAYOUT_SWITCHES) layout[s.key] = p.layout[s.key];
    return {
        storeName: p.store_name,
        legalName: p.legal_name,
        tradeName: p.trade_name,
        line1: p.address.line1,
        line2: p.address.line2,
        city: p.address.city,
        postcode: p.address.postcode,
        phone: p.phone,
        email: p.email,
        website: p.website,
        tagline: p.tagline,
        footer: p.footer.join('\n'),
        terms: p.layout.terms.join('\n'),
        layout,
    };
}

// The store's own cleaning of a text: runs of white space become one space, none at either end,
// and the text is cut after `limit` characters.
export function cleanText(text: string, limit: number): string {
    const joined = text.split(/\s+/u).filter((piece) => piece !== '').join(' ');
    return Array.from(joined).slice(0, limit).join('');
}

export const LINE_LIMIT = 48;
export const MOST_LINES = 6;

export function cleanLines(text: string): string[] {
    return text
        .split('\n')
        .map((line) => cleanText(line, LINE_LIMIT))
        .filter((line) => line !== '')
        .slice(0, MOST_LINES);
}

function lines(text: string): string[] {
    return text.split('\n');
}

export function profileBody(d: ProfileDraft) {
    return {
        store_name: d.storeName,
        legal_name: d.legalName,
        trade_name: d.tradeName,
        address: { line1: d.line1, line2: d.line2, city: d.city, postcode: d.postcode },
        phone: d.phone,
        email: d.email,
        website: d.website,
        tagline: d.tagline,
        footer: lines(d.footer),
        layout: { ...d.layout, terms: lines(d.terms) },
    };
}

// The profile as the store will keep it once the draft is saved: what the preview is drawn from.
// The numbering, the registrations and the logo are the kept profile's.
export function previewProfile(kept: BusinessProfile, d: ProfileDraft): BusinessProfile {
    const storeName = cleanText(d.storeName, 80);
    return {
        ...kept,
        store_name: storeName,
        legal_name: cleanText(d.legalName, 120),
        trade_name: cleanText(d.tradeName, 80) || storeName,
        address: { line1: cleanText(d.line1, 80), line2: cleanText(d.line2, 80), city: cleanText(d.city, 60), postcode: cleanText(d.postcode, 20) },
        phone: cleanText(d.phone, 30),
        email: cleanText(d.email, 120),
        website: cleanText(d.website, 120),
        tagline: cleanText(d.tagline, 80),
        footer: cleanLines(d.footer),
        layout: { ...d.layout, terms: cleanLines(d.terms) },
    };
}
