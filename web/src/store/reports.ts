// The store's answers the report pages read, as the store writes them: amounts (`*_minor`) and
// quantities (`*_milli`) arrive as bigint, counts as numbers.

import { path, type StoreScope } from './api';
import type { DocumentListing } from './documents';
import type { PrintLogEntry, TillPrinterRow } from './printer';
export type SalesGrouping = 'day' | 'hour' | 'cashier' | 'till' | 'category';

export interface SalesRow {
    key: string;
    label: string;
    bills: number;
    refunds: number;
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
}

export interface SalesReport {
    currency: string;
    from: string;
    to: string;
    by: SalesGrouping;
    rows: SalesRow[];
    bills: number;
    refunds: number;
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
}

export interface PaymentRow {
    method: string;
    count: number;
    amount_minor: bigint;
    refunded_minor: bigint;
}

export interface PaymentsReport {
    currency: string;
    from: string;
    to: string;
    rows: PaymentRow[];
    total_minor: bigint;
}

export interface TopItem {
    sku: string;
    name: string;
    qty_milli: bigint;
    gross_minor: bigint;
}

export interface VatLine {
    rate_bps: number;
    taxable_minor: bigint;
    tax_minor: bigint;
}

export interface VatReport {
    currency: string;
    from: string;
    to: string;
    lines: VatLine[];
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
    input_purchases_minor: bigint;
    input_expenses_minor: bigint;
    input_total_minor: bigint;
    net_payable_minor: bigint;
}

export interface SupplierPurchases {
    supplier: string;
    deliveries: number;
    received_minor: bigint;
    tax_minor: bigint;
    returned_minor: bigint;
    net_minor: bigint;
}

export interface PurchasesReport {
    currency: string;
    from: string;
    to: string;
    rows: SupplierPurchases[];
    received_minor: bigint;
    returned_minor: bigint;
    tax_minor: bigint;
}

export interface PaymentSplit {
    method: string;
    amount_minor: bigint;
}

export interface TrendPoint {
    day: string;
    sales_minor: bigint;
    transactions: number;
}

export interface LowStockItem {
    sku: string;
    name: string;
    uom: string;
    on_hand_milli: bigint;
}

export interface RecentDocument {
    number: string;
    kind: string;
    gross_minor: bigint;
    issued_at: string;
    fiscal_state: string | null;
}

export interface StoreDashboard {
    currency: string;
    today_sales_minor: bigint;
    today_transactions: number;
    today_average_minor: bigint;
    today_refunds_minor: bigint;
    payment_split: PaymentSplit[];
    trend: TrendPoint[];
    low_stock: LowStockItem[];
    recent: RecentDocument[];
    unfiscalised: number;
}

export interface LaneStatus {
    till_code: string;
    name: string;
    cashier: string | null;
    opened_at: string | null;
    opening_float_minor: bigint | null;
    takings_minor: bigint;
    bills: number;
    unfiscalised: number;
}

// The period a report covers, as the store takes it: a bound left out is the store's to fill in.
export interface PeriodQuery {
    from?: string; // YYYY-MM-DD
    to?: string;
}

// ---- The routes ----------------------------------------------------------------------------

function report<T>(shop: StoreScope, route: string, period: PeriodQuery, signal?: AbortSignal, extra: Record<string, string> = {}): Promise<T> {
    return shop.api.get<T>(path`/v1/stores/${shop.storeCode}/reports/` + route, { query: { ...period, ...extra }, signal });
}

export const loadSales = (shop: StoreScope, period: PeriodQuery, by: string, signal?: AbortSignal) =>
    report<SalesReport>(shop, 'sales', period, signal, by ? { by } : {});
export const loadPayments = (shop: StoreScope, period: PeriodQuery, signal?: AbortSignal) => report<PaymentsReport>(shop, 'payments', period, signal);
export const loadTopItems = (shop: StoreScope, period: PeriodQuery, signal?: AbortSignal) => report<TopItem[]>(shop, 'top-items', period, signal);
export const loadVat = (shop: StoreScope, period: PeriodQuery, signal?: AbortSignal) => report<VatReport>(shop, 'vat', period, signal);
export const loadPurchases = (shop: StoreScope, period: PeriodQuery, signal?: AbortSignal) =>
    report<PurchasesReport>(shop, 'purchases', period, signal);

export function loadDashboard(shop: StoreScope, days: number, signal?: AbortSignal): Promise<StoreDashboard> {
    return shop.api.get<StoreDashboard>(path`/v1/stores/${shop.storeCode}/dashboard`, { query: { days }, signal });
}

export function loadLanes(shop: StoreScope, signal?: AbortSignal): Promise<LaneStatus[]> {
    return shop.api.get<LaneStatus[]>(path`/v1/stores/${shop.storeCode}/lanes`, { signal });
}

export function loadPrintLog(shop: StoreScope, failuresOnly: boolean, signal?: AbortSignal): Promise<PrintLogEntry[]> {
    return shop.api.get<PrintLogEntry[]>(path`/v1/stores/${shop.storeCode}/print-log`, {
        query: { failures: failuresOnly ? 'true' : undefined },
        signal,
    });
}

export function loadPrinters(shop: StoreScope, signal?: AbortSignal): Promise<TillPrinterRow[]> {
    return shop.api.get<TillPrinterRow[]>(path`/v1/stores/${shop.storeCode}/printers`, { signal });
}

export interface DocumentQuery {
    kind?: string | undefined;
    q?: string | undefined;
    limit?: number | undefined;
}

export function loadDocuments(shop: StoreScope, query: DocumentQuery, signal?: AbortSignal): Promise<DocumentListing[]> {
    return shop.api.get<DocumentListing[]>(path`/v1/stores/${shop.storeCode}/documents`, {
        query: { kind: query.kind || undefined, q: query.q?.trim() ? query.q : undefined, limit: query.limit },
        signal,
    });
}
