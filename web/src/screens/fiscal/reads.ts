// What the fiscal pages ask of the store, one function per route. The gateway's answers can take
// long (every verdict is polled for up to about ten seconds, a certification case longer), so the
// acts that wait on it have time limits of their own.

import { path } from '../../store/api';
import type { Shop } from '../../section/shop';
import type {
    CaseListing,
    CaseOutcome,
    CatchUpResult,
    FiscaliseResult,
    FiscalSettingsView,
    GatewayTestResult,
    PayloadExport,
    SaveSettings,
    SuiteResult,
    TransmissionListing,
} from '../../store/fiscal';

const GATEWAY_WAIT_MS = 120_000;
// One verdict wait after another, one per document: of the queue, of a case (ten for TC4, each
// polled for up to half a minute), of the whole suite.
const CATCH_UP_WAIT_MS = 30 * 60_000;
const CASE_WAIT_MS = 10 * 60_000;

const fiscal = (shop: Shop) => path`/v1/stores/${shop.storeCode}/fiscal`;

export const loadSettings = (shop: Shop, signal?: AbortSignal) => shop.api.get<FiscalSettingsView>(fiscal(shop), { signal });

export const saveSettings = (shop: Shop, body: SaveSettings) => shop.api.put<FiscalSettingsView>(fiscal(shop), body);

export const installKey = (shop: Shop, apiKey: string, actor: string) =>
    shop.api.put<FiscalSettingsView>(`${fiscal(shop)}/credential`, { api_key: apiKey, actor });

export const testGateway = (shop: Shop) => shop.api.post<GatewayTestResult>(`${fiscal(shop)}/test`, undefined, { timeoutMs: GATEWAY_WAIT_MS });

export const catchUp = (shop: Shop) => shop.api.post<CatchUpResult>(`${fiscal(shop)}/catch-up`, undefined, { timeoutMs: CATCH_UP_WAIT_MS });

export const loadTransmissions = (shop: Shop, signal?: AbortSignal) =>
    shop.api.get<TransmissionListing[]>(`${fiscal(shop)}/transmissions`, { signal });

export const exportPayloads = (shop: Shop, numbers: string) =>
    shop.api.get<PayloadExport>(`${fiscal(shop)}/payloads`, { query: { numbers } });

export const recordIrn = (shop: Shop, number: string, irn: string, qr: string) =>
    shop.api.post<FiscaliseResult>(path`/v1/bills/${number}/fiscal/irn`, { authority_ref: irn, qr_payload: qr === '' ? null : qr });

export const loadCases = (shop: Shop, signal?: AbortSignal) => shop.api.get<CaseListing[]>(`${fiscal(shop)}/cases`, { signal });

export const runCase = (shop: Shop, id: string) =>
    shop.api.post<CaseOutcome>(`${fiscal(shop)}/cases/${encodeURIComponent(id)}`, undefined, { timeoutMs: CASE_WAIT_MS });

export const runSuite = (shop: Shop) => shop.api.post<SuiteResult>(`${fiscal(shop)}/certify`, undefined, { timeoutMs: CATCH_UP_WAIT_MS });

export const resetCases = (shop: Shop) => shop.api.post<{ reset: boolean }>(`${fiscal(shop)}/cases/reset`);
