// The till's catalogue feed as the store sends it (GET /v1/stores/{code}/catalogue and the
// `catalogue` member of the bootstrap). Optional keys are left out by the store, never null.

export type Uom = 'each' | 'kilogram' | 'gram' | 'litre' | 'millilitre';
export type Treatment = 'standard' | 'zero_rated' | 'exempt' | 'non_taxable';

export interface CatalogueStore {
    jurisdiction: string;
    currency: string;
    cash_rounding_unit: bigint;
    barcode_mask?: string;
}

export interface CatalogueTaxRateVersion {
    valid_from: string;
    valid_to?: string;
    treatment: Treatment;
    rate_bps: number;
    cess_bps: number;
    specific_minor?: bigint;
}

export interface CatalogueTaxClass {
    code: string;
    description: string;
    versions: CatalogueTaxRateVersion[];
}

export interface CatalogueItem {
    id: string;
    sku: string;
    name: string;
    barcodes: string[];
    plu?: string;
    tax_class: string;
    uom: Uom;
    unit_price_minor: bigint;
    ceiling_kind?: 'gazetted' | 'mrp';
    ceiling_minor?: bigint;
    age_restricted: boolean;
    category?: string;
}

export interface CataloguePromotion {
    code: string;
    name: string;
    kind: 'percent_off' | 'amount_off' | 'multibuy';
    scope: 'all' | 'category' | 'item';
    sku?: string;
    category?: string;
    percent_bps?: number;
    amount_minor?: bigint;
    buy_qty?: number;
    pay_qty?: number;
    starts_on?: string;
    ends_on?: string;
}

export interface Catalogue {
    store: CatalogueStore;
    tax_classes: CatalogueTaxClass[];
    items: CatalogueItem[];
    promotions: CataloguePromotion[];
}
