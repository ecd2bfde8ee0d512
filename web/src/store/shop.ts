// The store's own settings as its routes answer them: lanes and document numbering (the
// business profile's types are the bootstrap's, store/bootstrap.ts), and the profile and logo.

import { path, type StoreApi, type StoreScope } from './api';
import type { BusinessProfile } from './bootstrap';

export interface Lane {
    code: string;
    name: string;
    active: boolean;
}

export interface LaneList {
    lanes: Lane[];
    active: number;
}

export interface InvoiceFormat {
    prefix: string;
    digits: number;
    custom_prefix: boolean;
}

export type DocumentType = 'purchase' | 'purchase_return' | 'expense' | 'income';

export interface DocumentFormat {
    document_type: DocumentType;
    prefix: string;
    pad: number;
    custom: boolean;
    next: number;
    preview: string;
}

export interface TillSeries {
    till_code: string;
    till_name: string;
    fiscal_year: string;
    next_sequence: number;
    preview: string;
}

export interface NumberingSettings {
    store_code: string;
    invoice: InvoiceFormat;
    formats: DocumentFormat[];
    series: TillSeries[];
}

export function loadLanes(shop: StoreScope, signal?: AbortSignal): Promise<LaneList> {
    return shop.api.get<LaneList>(path`/v1/stores/${shop.storeCode}/tills`, { signal });
}

// Renamed, recoded, retired or reopened: only what the change names.
export function changeLane(shop: StoreScope, code: string, change: Partial<Lane>): Promise<Lane> {
    return shop.api.put<Lane>(path`/v1/stores/${shop.storeCode}/tills/${code}`, change);
}

export function openLane(shop: StoreScope, code: string, name: string): Promise<Lane> {
    return shop.api.post<Lane>(path`/v1/stores/${shop.storeCode}/tills`, { code, name });
}

export function loadNumbering(shop: StoreScope, signal?: AbortSignal): Promise<NumberingSettings> {
    return shop.api.get<NumberingSettings>(path`/v1/stores/${shop.storeCode}/numbering`, { signal });
}

export function saveInvoiceFormat(shop: StoreScope, prefix: string, digits: number): Promise<InvoiceFormat> {
    return shop.api.put<InvoiceFormat>(path`/v1/stores/${shop.storeCode}/numbering/invoice`, { prefix, digits });
}

export function saveDocumentFormat(shop: StoreScope, type: DocumentType, prefix: string, pad: number): Promise<DocumentFormat> {
    return shop.api.put<DocumentFormat>(path`/v1/stores/${shop.storeCode}/numbering/${type}`, { prefix, pad });
}

export function raiseTillSeries(shop: StoreScope, tillCode: string, fiscalYear: string, nextSequence: number): Promise<TillSeries> {
    return shop.api.post<TillSeries>(path`/v1/tills/${shop.storeCode}/${tillCode}/series`, { fiscal_year: fiscalYear, next_sequence: nextSequence });
}

export function loadProfile(shop: StoreScope, signal?: AbortSignal): Promise<BusinessProfile> {
    return shop.api.get<BusinessProfile>(path`/v1/stores/${shop.storeCode}/profile`, { signal });
}

export function saveProfile(shop: StoreScope, body: unknown): Promise<BusinessProfile> {
    return shop.api.put<BusinessProfile>(path`/v1/stores/${shop.storeCode}/profile`, body);
}

export function uploadLogo(shop: StoreScope, file: File): Promise<BusinessProfile> {
    return shop.api.put<BusinessProfile>(path`/v1/stores/${shop.storeCode}/logo`, undefined, {
        raw: file,
        contentType: file.type || 'application/octet-stream',
    });
}

export function removeLogo(shop: StoreScope): Promise<BusinessProfile> {
    return shop.api.delete<BusinessProfile>(path`/v1/stores/${shop.storeCode}/logo`);
}

// The store's lanes for a till choosing its own (needs manage_store).
export function storeLanes(client: StoreApi, storeCode: string): Promise<LaneList> {
    return client.get<LaneList>(path`/v1/stores/${storeCode}/tills`);
}
