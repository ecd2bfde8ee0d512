// The store's back-office records as its routes answer them. Amounts and quantities are bigint
// (the client reads every `*_minor` and `*_milli` exactly); absent values come as null.

import type { Uom } from '../pricing/feed';

export type { Uom };

export const UNITS: readonly Uom[] = ['each', 'kilogram', 'gram', 'litre', 'millilitre'];

export interface ItemListing {
    id: string;
    sku: string;
    name: string;
    tax_class: string;
    tax_class_id: string;
    uom: Uom;
    barcodes: string[];
    unit_price_minor: bigint | null;
    price_valid_from: string | null;
    next_price_minor: bigint | null;
    next_price_from: string | null;
    ceiling_kind: 'gazetted' | 'mrp' | null;
    ceiling_minor: bigint | null;
    age_restricted: boolean;
    active: boolean;
    category_id: string | null;
    category_code: string | null;
    category_name: string | null;
    reorder_level_milli: bigint | null;
    reorder_qty_milli: bigint | null;
}

// The body of item creation, item change and one import row.
export interface SaveItem {
    sku: string;
    name: string;
    tax_class: string;
    uom: string;
    barcodes: string[];
    unit_price_minor: bigint;
    ceiling_kind: string | null;
    ceiling_minor: bigint | null;
    age_restricted: boolean;
    category_code: string | null;
    reorder_level_milli: bigint | null;
    reorder_qty_milli: bigint | null;
}

export interface TaxClassListing {
    id: string;
    code: string;
    description: string;
    rate_bps: number | null;
    treatment: string | null;
}

export interface PriceEntry {
    currency: string;
    unit_price_minor: bigint;
    valid_from: string;
    valid_to: string | null;
}

export interface CategoryView {
    id: string;
    code: string;
    name: string;
    sort_order: number;
    active: boolean;
    items: number;
}

export type PromotionKind = 'percent_off' | 'amount_off' | 'multibuy';
export type PromotionScope = 'all' | 'category' | 'item';

export interface PromotionView {
    id: string;
    code: string;
    name: string;
    kind: PromotionKind;
    scope: PromotionScope;
    sku: string | null;
    item_name: string | null;
    category_code: string | null;
    category_name: string | null;
    percent_bps: number | null;
    amount_minor: bigint | null;
    buy_qty: number | null;
    pay_qty: number | null;
    starts_on: string | null;
    ends_on: string | null;
    active: boolean;
    live: boolean;
}

// The body of a rule's creation and change: the rule's own members, kind and scope as typed.
export type SavePromotion = Omit<PromotionView, 'id' | 'item_name' | 'category_name' | 'live' | 'kind' | 'scope'> & {
    kind: string;
    scope: string;
};

export interface ImportRowResult {
    line: number;
    sku: string;
    action: 'create' | 'update' | 'reprice' | 'refused';
    detail: string;
}

export interface ImportReport {
    dry_run: boolean;
    created: number;
    updated: number;
    repriced: number;
    refused: number;
    rows: ImportRowResult[];
}

export interface StockPosition {
    average_cost_minor: bigint;
    last_movement_at: string;
    name: string;
    on_hand_milli: bigint;
    sku: string;
    uom: string;
    value_minor: bigint;
}

export interface ItemMovement {
    actor: string | null;
    balance_milli: bigint;
    delta_milli: bigint;
    kind: string;
    occurred_at: string;
    qty_milli: bigint;
    reason: string | null;
    reference: string | null;
    unit_cost_minor: bigint | null;
    uom: string;
}

export interface ItemMovementHistory {
    movements: ItemMovement[];
    name: string;
    on_hand_milli: bigint;
    sku: string;
    uom: string;
}

export interface MovementSubmission {
    sku: string;
    kind: string;
    qty_milli: bigint;
    uom: string;
    unit_cost_minor: bigint | null;
    reason: string | null;
    negative: boolean;
    reference: string | null;
}

export interface StocktakeLine {
    sku: string;
    name: string;
    uom: string;
    before_milli: bigint;
    counted_milli: bigint;
    delta_milli: bigint;
}

export interface StocktakeResult {
    reference: string;
    adjusted: number;
    unchanged: number;
    lines: StocktakeLine[];
}

export interface ReorderSuggestion {
    sku: string;
    name: string;
    uom: string;
    on_hand_milli: bigint;
    reorder_level_milli: bigint;
    suggest_milli: bigint;
    supplier_id: string | null;
    supplier_name: string | null;
    last_cost_minor: bigint | null;
}

export interface ShrinkageLine {
    kind: string;
    movements: number;
    qty_milli: bigint;
}
