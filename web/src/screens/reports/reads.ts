// What the report pages read from the store, one function per route.

import { path } from '../../store/api';
import type { PeriodQuery } from '../../ui/period';
import type { Shop } from '../../section/shop';
import type {
    DocumentListing,
    LaneStatus,
    PaymentsReport,
    PrintLogEntry,
    PurchasesReport,
    SalesReport,
    StoreDashboard,
    TillPrinterRow,
    TopItem,
    VatReport,
} from '../../store/reports';

function report<T>(shop: Shop, route: string, period: PeriodQuery, signal?: AbortSignal, extra: Record<string, string> = {}): Promise<T> {
    return shop.api.get<T>(path`/v1/stores/${shop.storeCode}/reports/` + route, { query: { ...period, ...extra }, signal });
}

export const loadSales = (shop: Shop, period: PeriodQuery, by: string, signal?: AbortSignal) =>
    report<SalesReport>(shop, 'sales', period, signal, by ? { by } : {});
export const loadPayments = (shop: Shop, period: PeriodQuery, signal?: AbortSignal) => report<PaymentsReport>(shop, 'payments', period, signal);
export const loadTopItems = (shop: Shop, period: PeriodQuery, signal?: AbortSignal) => report<TopItem[]>(shop, 'top-items', period, signal);
export const loadVat = (shop: Shop, period: PeriodQuery, signal?: AbortSignal) => report<VatReport>(shop, 'vat', period, signal);
export const loadPurchases = (shop: Shop, period: PeriodQuery, signal?: AbortSignal) =>
    report<PurchasesReport>(shop, 'purchases', period, signal);

export function loadDashboard(shop: Shop, days: number, signal?: AbortSignal): Promise<StoreDashboard> {
    return shop.api.get<StoreDashboard>(path`/v1/stores/${shop.storeCode}/dashboard`, { query: { days }, signal });
}

export function loadLanes(shop: Shop, signal?: AbortSignal): Promise<LaneStatus[]> {
    return shop.api.get<LaneStatus[]>(path`/v1/stores/${shop.storeCode}/lanes`, { signal });
}

export function loadPrintLog(shop: Shop, failuresOnly: boolean, signal?: AbortSignal): Promise<PrintLogEntry[]> {
    return shop.api.get<PrintLogEntry[]>(path`/v1/stores/${shop.storeCode}/print-log`, {
        query: { failures: failuresOnly ? 'true' : undefined },
        signal,
    });
}

export function loadPrinters(shop: Shop, signal?: AbortSignal): Promise<TillPrinterRow[]> {
    return shop.api.get<TillPrinterRow[]>(path`/v1/stores/${shop.storeCode}/printers`, { signal });
}

export interface DocumentQuery {
    kind?: string | undefined;
    q?: string | undefined;
    limit?: number | undefined;
}

export function loadDocuments(shop: Shop, query: DocumentQuery, signal?: AbortSignal): Promise<DocumentListing[]> {
    return shop.api.get<DocumentListing[]>(path`/v1/stores/${shop.storeCode}/documents`, {
        query: { kind: query.kind || undefined, q: query.q?.trim() ? query.q : undefined, limit: query.limit },
        signal,
    });
}
