// The store's fiscal answers as the fiscal pages read them. The gateway's API key is in none of
// them: the settings say only whether one is installed, its last four characters and when.

import { path, type StoreScope } from './api';
export type Environment = 'development' | 'sandbox' | 'production';

// The seller exactly as the MRA registered it, and the EBS counter the invoices go out under.
export interface SellerFields {
    seller_name: string;
    seller_trade_name: string;
    seller_tan: string;
    seller_brn: string;
    seller_addr: string;
    seller_phone: string;
    ebs_counter_no: string;
}

export interface FiscalSettingsView extends SellerFields {
    jurisdiction: string;
    configured: boolean;
    endpoint: string | null;
    environment: Environment;
    tax_code_convention: 'mra' | 'legacy';
    credential_set: boolean;
    credential_last_four: string | null;
    credential_set_at: string | null;
    is_authoritative: boolean;
    receipt_warning: string | null;
    missing: string[];
}

export interface SaveSettings extends SellerFields {
    endpoint: string;
    environment: string;
    tax_code_convention: string;
    actor: string | null;
}

export interface GatewayTestResult {
    reachable: boolean;
    message: string;
    gateway_status: string | null;
    gateway_mode: string | null;
    message_detail: string | null;
    environment_warning: string | null;
}

export interface CatchUpDocument {
    number: string;
    kind: string;
    state: 'pending' | 'acked';
    authority_ref: string | null;
    failure_reason: string | null;
}

export interface CatchUpResult {
    pending: number;
    fiscalised: number;
    batched: boolean;
    documents: CatchUpDocument[];
}

export interface FiscaliseResult {
    number: string;
    state: 'pending' | 'acked';
    authority_ref: string | null;
    qr_payload: string | null;
    receipt_warning: string | null;
    failure_reason: string | null;
}

export interface Header {
    name: string;
    value: string;
}

export interface TransmissionListing {
    id: string;
    occurred_at: string;
    method: string;
    url: string;
    request_headers: Header[];
    request_body: string;
    status: number | null;
    response_headers: Header[];
    response_body: string;
    duration_ms: number;
    documents: string[];
    test_case: string | null;
    environment: string;
    invoices_in_body: number;
}

export interface ExportedPayload {
    number: string;
    state: string;
    environment: string;
    gateway_ref: string | null;
    transmission_ref: string | null;
    authority_ref: string | null;
    issued_at: string;
    payload_hash: string;
    payload: unknown;
}

export interface PayloadExport {
    documents: ExportedPayload[];
    batch: unknown[];
    missing: string[];
    transmissions: string[];
}

export interface CaseListing {
    id: string;
    title: string;
    items: number;
    vatable: number;
    zero_rated: number;
    proves: string;
    expects_refusal: boolean;
    needs: string | null;
    documents: number;
    batched: boolean;
}

export interface CaseOutcome {
    id: string;
    title: string;
    passed: boolean;
    detail: string;
    references: string[];
    simulated: boolean;
}

export interface SuiteResult {
    run_id: string;
    outcomes: CaseOutcome[];
    passed: boolean;
    gateway: string;
}

// ---- The routes ----------------------------------------------------------------------------

const GATEWAY_WAIT_MS = 120_000;
// One verdict wait after another, one per document: of the queue, of a case (ten for TC4, each
// polled for up to half a minute), of the whole suite.
const CATCH_UP_WAIT_MS = 30 * 60_000;
const CASE_WAIT_MS = 10 * 60_000;

const fiscal = (shop: StoreScope) => path`/v1/stores/${shop.storeCode}/fiscal`;

export const loadSettings = (shop: StoreScope, signal?: AbortSignal) => shop.api.get<FiscalSettingsView>(fiscal(shop), { signal });

export const saveSettings = (shop: StoreScope, body: SaveSettings) => shop.api.put<FiscalSettingsView>(fiscal(shop), body);

export const installKey = (shop: StoreScope, apiKey: string, actor: string) =>
    shop.api.put<FiscalSettingsView>(`${fiscal(shop)}/credential`, { api_key: apiKey, actor });

export const testGateway = (shop: StoreScope) => shop.api.post<GatewayTestResult>(`${fiscal(shop)}/test`, undefined, { timeoutMs: GATEWAY_WAIT_MS });

export const catchUp = (shop: StoreScope) => shop.api.post<CatchUpResult>(`${fiscal(shop)}/catch-up`, undefined, { timeoutMs: CATCH_UP_WAIT_MS });

export const loadTransmissions = (shop: StoreScope, signal?: AbortSignal) =>
    shop.api.get<TransmissionListing[]>(`${fiscal(shop)}/transmissions`, { signal });

export const exportPayloads = (shop: StoreScope, numbers: string) =>
    shop.api.get<PayloadExport>(`${fiscal(shop)}/payloads`, { query: { numbers } });

export const recordIrn = (shop: StoreScope, number: string, irn: string, qr: string) =>
    shop.api.post<FiscaliseResult>(path`/v1/bills/${number}/fiscal/irn`, { authority_ref: irn, qr_payload: qr === '' ? null : qr });

export const loadCases = (shop: StoreScope, signal?: AbortSignal) => shop.api.get<CaseListing[]>(`${fiscal(shop)}/cases`, { signal });

export const runCase = (shop: StoreScope, id: string) =>
    shop.api.post<CaseOutcome>(`${fiscal(shop)}/cases/${encodeURIComponent(id)}`, undefined, { timeoutMs: CASE_WAIT_MS });

export const runSuite = (shop: StoreScope) => shop.api.post<SuiteResult>(`${fiscal(shop)}/certify`, undefined, { timeoutMs: CATCH_UP_WAIT_MS });

export const resetCases = (shop: StoreScope) => shop.api.post<{ reset: boolean }>(`${fiscal(shop)}/cases/reset`);
