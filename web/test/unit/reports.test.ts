// The reports' and fiscal pages' own logic: the period a picker asks for in the store's calendar,
// where a chart's labels go, which documents the fiscal queue shows and counts, what the fiscal
// settings form sends and where the store's refusals land, and who sees which page.

import { describe, expect, it } from 'vitest';
import { draftOf, checkDraft, KEY_REFUSALS, PRODUCTION_NEEDS_NAME, readinessText, saveBody, SETTINGS_REFUSALS } from '../../src/screens/fiscal/settings_draft';
import { queueCounts, queueRows, typedNumbers } from '../../src/screens/fiscal/queue_rows';
import type { FiscalSettingsView } from '../../src/store/fiscal';
import { MENU, menuFor } from '../../src/section/menu';
import { REPORT_PAGES } from '../../src/section/report_pages';
import { salesChart } from '../../src/screens/reports/Sales';
import type { DocumentListing } from '../../src/store/documents';
import type { SalesReport } from '../../src/store/reports';
import { rateText } from '../../src/screens/reports/Vat';
import { fiscalText } from '../../src/section/document_words';
import { labelStep, plotted } from '../../src/ui/plotting';
import { refusalField } from '../../src/ui/Form';
import { periodOf, periodQuery, START_AFTER_END } from '../../src/ui/period';

describe('the report period', () => {
    const cases: { name: string; params: Record<string, string>; today: string; want: Record<string, unknown> }[] = [
        { name: 'this month leaves both ends to the store', params: { period: 'month' }, today: '2026-03-15', want: { query: {} } },
        { name: 'no choice is this month', params: {}, today: '2026-03-15', want: { query: {} } },
        { name: 'an unknown choice is this month', params: { period: 'week' }, today: '2026-03-15', want: { query: {} } },
        { name: 'one day without a day is today', params: { period: 'day' }, today: '2026-03-15', want: { query: { from: '2026-03-15', to: '2026-03-15' } } },
        { name: 'one chosen day', params: { period: 'day', day: '2026-02-03' }, today: '2026-03-15', want: { query: { from: '2026-02-03', to: '2026-02-03' } } },
        { name: 'a day that is no day', params: { period: 'day', day: '2026-02-30' }, today: '2026-03-15', want: { field: 'day' } },
        { name: 'last month ends on its last day', params: { period: 'last-month' }, today: '2026-03-15', want: { query: { to: '2026-02-28' } } },
        { name: 'last month of a leap year', params: { period: 'last-month' }, today: '2024-03-01', want: { query: { to: '2024-02-29' } } },
        { name: 'last month in January is December', params: { period: 'last-month' }, today: '2026-01-31', want: { query: { to: '2025-12-31' } } },
        { name: 'a range', params: { period: 'range', from: '2026-01-05', to: '2026-02-10' }, today: '2026-03-15', want: { query: { from: '2026-01-05', to: '2026-02-10' } } },
        { name: 'a range of one day', params: { period: 'range', from: '2026-03-05', to: '2026-03-05' }, today: '2026-03-15', want: { query: { from: '2026-03-05', to: '2026-03-05' } } },
        { name: 'a range with only its end', params: { period: 'range', to: '2024-02-29' }, today: '2026-03-15', want: { query: { to: '2024-02-29' } } },
        { name: 'a range that starts after its end', params: { period: 'range', from: '2026-03-20', to: '2026-03-10' }, today: '2026-03-15', want: { field: 'from', problem: START_AFTER_END } },
        { name: 'a range that starts after today and has no end', params: { period: 'range', from: '2026-03-20' }, today: '2026-03-15', want: { field: 'from', problem: START_AFTER_END } },
        { name: 'a range wholly in the future', params: { period: 'range', from: '2027-01-01', to: '2027-01-31' }, today: '2026-03-15', want: { query: { from: '2027-01-01', to: '2027-01-31' } } },
        { name: 'a month of 13', params: { period: 'range', to: '2026-13-01' }, today: '2026-03-15', want: { field: 'to' } },
    ];
    it.each(cases)('$name', ({ params, today, want }) => {
        const got = periodQuery(periodOf(params), today);
        if ('query' in want) expect(got).toEqual(want);
        else {
            expect(got).toMatchObject({ field: want.field });
            if (want.problem) expect(got).toMatchObject({ problem: want.problem });
        }
    });
});

describe('charts', () => {
    it('plots the table numbers themselves', () => {
        const report: SalesReport = {
            currency: 'MUR', from: '2026-03-01', to: '2026-03-15', by: 'day', bills: 3, refunds: 1,
            taxable_minor: 0n, tax_minor: 0n, gross_minor: 2_345_00n,
            rows: [
                { key: '2026-03-02', label: '02 Mar 2026', bills: 2, refunds: 0, taxable_minor: 0n, tax_minor: 0n, gross_minor: 2_645_00n },
                { key: '2026-03-03', label: '03 Mar 2026', bills: 1, refunds: 1, taxable_minor: 0n, tax_minor: 0n, gross_minor: -300_00n },
            ],
        };
        const spec = salesChart(report);
        expect(spec.labels).toEqual(['02 Mar 2026', '03 Mar 2026']);
        expect(plotted(spec.series[0]!.values)).toEqual([264500, -30000]);
        expect(plotted([9_007_199_254_740_991n])).toEqual([9_007_199_254_740_991]);
    });
    it.each([
        { count: 7, width: 700, step: 1 },
        { count: 31, width: 720, step: 4 },
        { count: 90, width: 720, step: 9 },
        { count: 24, width: 100, step: 24 },
        { count: 0, width: 500, step: 1 },
    ])('$count labels on $width px: every $step', ({ count, width, step }) => {
        expect(labelStep(count, width)).toBe(step);
    });
    it.each([
        [1500, '15%'],
        [1250, '12.5%'],
        [0, '0%'],
        [25, '0.25%'],
    ])('rate %i bps is %s', (bps, text) => expect(rateText(bps)).toBe(text));
});

describe('the fiscal queue', () => {
    const doc = (number: string, over: Partial<DocumentListing> = {}): DocumentListing => ({
        number, kind: 'tax_invoice', issued_at: '2026-03-02T10:00:00Z', taxable_minor: 1000n, tax_minor: 150n, gross_minor: 1150n,
        cashier: null, fiscal_state: 'pending', authority_ref: null, failure_reason: null, held_by_authority: false, reverses: null, ...over,
    });
    const docs = [
        doc('A1', { fiscal_state: 'acked', authority_ref: 'IRN-A1-0001' }),
        doc('A2'),
        doc('A3', { failure_reason: 'fiscal gateway unreachable: connection refused' }),
        doc('A4', { held_by_authority: true, failure_reason: 'MRA already holds A4' }),
        doc('A5', { fiscal_state: null }),
        // Acknowledged by Record IRN while held: the flag stays, the document is done.
        doc('A6', { fiscal_state: 'acked', authority_ref: 'IRN-A6-0001', held_by_authority: true }),
    ];
    it.each([
        { view: '', numbers: ['A2', 'A3', 'A4', 'A5'] },
        { view: 'held', numbers: ['A4'] },
        { view: 'all', numbers: ['A1', 'A2', 'A3', 'A4', 'A5', 'A6'] },
    ])('shows $view', ({ view, numbers }) => {
        expect(queueRows(docs, view).map((d) => d.number)).toEqual(numbers);
    });
    it('counts what waits, what was refused and what is held', () => {
        expect(queueCounts(docs)).toEqual({ waiting: 3, held: 1, withReason: 2 });
    });
    it.each([
        [null, false, 'Not sent'],
        ['pending', false, 'Waiting'],
        ['pending', true, 'Held by the MRA'],
        ['acked', true, 'Fiscalised'],
    ] as const)('state %s held %s reads %s', (state, held, text) => expect(fiscalText(state, held)).toBe(text));
    it('splits typed numbers as the store does', () => {
        expect(typedNumbers(' A1 , ,A2,, A1 ,')).toEqual(['A1', 'A2', 'A1']);
        expect(typedNumbers(' , ')).toEqual([]);
    });
});

describe('the fiscal settings form', () => {
    const view: FiscalSettingsView = {
        jurisdiction: 'MU', configured: true, endpoint: 'https://gw.example/api', environment: 'sandbox',
        seller_name: 'Bonne Affaire Ltd', seller_trade_name: 'Bonne Affaire', seller_tan: '20123456', seller_brn: 'C07012345',
        seller_addr: 'Royal Road, Quatre Bornes', seller_phone: '4650000', ebs_counter_no: '1', tax_code_convention: 'mra',
        credential_set: true, credential_last_four: 'wxyz', credential_set_at: '2026-03-01T08:00:00Z', is_authoritative: false,
        receipt_warning: 'SANDBOX — NOT A VALID FISCAL DOCUMENT', missing: [],
    };
    it('sends nobody\'s name outside production', () => {
        const d = draftOf(view);
        expect(checkDraft(d)).toEqual({ authorisedBy: null });
        expect(saveBody({ ...d, authorisedBy: 'Arvind P.' }).actor).toBeNull();
    });
    it.each([
        { name: '', problem: PRODUCTION_NEEDS_NAME, actor: '' },
        // The store takes a name of spaces as given; so does the form.
        { name: '  ', problem: null, actor: '  ' },
        { name: 'Arvind P.', problem: null, actor: 'Arvind P.' },
    ])('production signed off by "$name"', ({ name, problem, actor }) => {
        const d = { ...draftOf(view), environment: 'production' as const, authorisedBy: name };
        expect(checkDraft(d).authorisedBy).toBe(problem);
        expect(saveBody(d)).toMatchObject({ environment: 'production', actor, seller_name: 'Bonne Affaire Ltd', endpoint: 'https://gw.example/api' });
    });
    it('never carries a key', () => {
        expect(JSON.stringify(saveBody(draftOf(view)))).not.toMatch(/api_key|wxyz/);
    });
    it.each([
        ["unknown environment 'Production'", SETTINGS_REFUSALS, 'environment'],
        ["tax code convention must be 'mra' or 'legacy'", SETTINGS_REFUSALS, 'taxCodeConvention'],
        ['switching a store to production has to record who authorised it', SETTINGS_REFUSALS, 'authorisedBy'],
        ['the store server could not complete the request', SETTINGS_REFUSALS, null],
        ['the API key cannot be empty', KEY_REFUSALS, 'apiKey'],
    ] as const)('"%s" goes to %s', (text, rules, field) => expect(refusalField(text, rules)).toBe(field ?? null));
    it.each([
        [{ ...view, missing: ['gateway address', 'API key'] }, 'Still needed: gateway address, API key.'],
        [view, 'Ready to fiscalise.'],
        [{ ...view, jurisdiction: 'IN' }, 'This store is not in Mauritius; the MRA connector does not apply to it.'],
    ])('readiness %#', (v, text) => expect(readinessText(v)).toBe(text));
});

describe('who sees the reports', () => {
    const holding = (...codes: string[]) => (p: string) => codes.includes(p);
    it.each([
        { role: 'a cashier', holds: ['sell', 'run_shift', 'issue_refund'], menu: false, pages: [] as string[] },
        { role: 'a supervisor', holds: ['sell', 'view_reports'], menu: true, pages: ['dashboard', 'report-sales', 'print-log', 'printers'] },
        { role: 'a fiscal officer', holds: ['manage_store'], menu: true, pages: ['dashboard', 'fiscal-settings', 'fiscal-queue', 'fiscal-certification'] },
    ])('$role', ({ holds, menu, pages }) => {
        expect(menuFor(holding(...holds), MENU).some((e) => e.label === 'Reports')).toBe(menu);
        const open = menuFor(holding(...holds), REPORT_PAGES).map((p) => p.screen);
        for (const page of pages) expect(open).toContain(page);
        if (!holds.includes('manage_store')) expect(open).not.toContain('fiscal-settings');
        if (!holds.includes('view_reports')) expect(open).not.toContain('report-sales');
    });
});
