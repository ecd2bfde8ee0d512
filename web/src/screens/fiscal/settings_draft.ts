// The fiscal settings form's draft: made from what the store holds, checked before it is sent,
// and written as the whole body the store takes (every field each time). Seller fields are the
// authority's registration to the letter, so they go as typed; the store trims their ends.

import type { RefusalRules } from '../../ui/Form';
import type { Environment, FiscalSettingsView, SaveSettings } from '../../store/fiscal';

export interface SettingsDraft {
    endpoint: string;
    environment: Environment;
    authorisedBy: string;
    sellerName: string;
    sellerTradeName: string;
    sellerTan: string;
    sellerBrn: string;
    sellerAddr: string;
    sellerPhone: string;
    ebsCounterNo: string;
    taxCodeConvention: 'mra' | 'legacy';
}

export const ENVIRONMENTS: readonly { value: Environment; label: string }[] = [
    { value: 'development', label: 'Development (a test system)' },
    { value: 'sandbox', label: 'Sandbox (the MRA test gateway)' },
    { value: 'production', label: 'Production (invoices filed for real)' },
];

// The store's own text, said before asking.
export const PRODUCTION_NEEDS_NAME = 'switching a store to production has to record who authorised it';

export function draftOf(view: FiscalSettingsView): SettingsDraft {
    return {
        endpoint: view.endpoint ?? '',
        environment: view.environment,
        authorisedBy: '',
        sellerName: view.seller_name,
        sellerTradeName: view.seller_trade_name,
        sellerTan: view.seller_tan,
        sellerBrn: view.seller_brn,
        sellerAddr: view.seller_addr,
        sellerPhone: view.seller_phone,
        ebsCounterNo: view.ebs_counter_no,
        taxCodeConvention: view.tax_code_convention,
    };
}

// Production is signed off by a named person; the other environments need nobody's name.
export function checkDraft(d: SettingsDraft): Record<string, string | null> {
    return { authorisedBy: d.environment === 'production' && d.authorisedBy === '' ? PRODUCTION_NEEDS_NAME : null };
}

export function saveBody(d: SettingsDraft): SaveSettings {
    return {
        endpoint: d.endpoint,
        environment: d.environment,
        seller_name: d.sellerName,
        seller_trade_name: d.sellerTradeName,
        seller_tan: d.sellerTan,
        seller_brn: d.sellerBrn,
        seller_addr: d.sellerAddr,
        seller_phone: d.sellerPhone,
        ebs_counter_no: d.ebsCounterNo,
        tax_code_convention: d.taxCodeConvention,
        actor: d.environment === 'production' ? d.authorisedBy : null,
    };
}

export const SETTINGS_REFUSALS: RefusalRules = [
    [/^unknown environment /, 'environment'],
    [/^tax code convention /, 'taxCodeConvention'],
    [/has to record who authorised it/, 'authorisedBy'],
];

export const KEY_REFUSALS: RefusalRules = [[/API key/, 'apiKey']];

// What the settings still lack, in the store's words, or that the store is ready.
export function readinessText(view: FiscalSettingsView): string {
    if (view.jurisdiction !== 'MU') return 'This store is not in Mauritius; the MRA connector does not apply to it.';
    return view.missing.length === 0 ? 'Ready to fiscalise.' : `Still needed: ${view.missing.join(', ')}.`;
}
