// Telling the authority about a recorded document: POST /v1/bills/{number}/fiscalise, waited for
// at most FISCALISE_TIMEOUT_MS and never in the way of the next sale (the caller does not hold
// the screen for it). A store that is not set up for fiscalisation says so once per session; a
// document still pending is left to the store's catch-up.

import { api } from '../session/connection';
import { session } from '../session/session';
import { path, StoreError } from '../store/api';
import { logQuietly } from '../store/commands';
import { banner } from '../ui/notices';

export interface FiscaliseResult {
    number: string;
    state: 'acked' | 'pending';
    authority_ref: string | null;
    qr_payload: string | null;
    receipt_warning: string | null;
    failure_reason: string | null;
}

export const FISCALISE_TIMEOUT_MS = 30_000;

let toldFor: string | null = null;

export async function fiscalise(number: string): Promise<FiscaliseResult | null> {
    const client = api.value;
    if (!client) return null;
    try {
        const result = await client.post<FiscaliseResult>(path`/v1/bills/${number}/fiscalise`, undefined, {
            timeoutMs: FISCALISE_TIMEOUT_MS,
        });
        if (result.state !== 'acked') logQuietly('warn', 'fiscal.pending', `${number}: ${result.failure_reason ?? 'no verdict yet'}`);
        return result;
    } catch (error) {
        if (!(error instanceof StoreError)) throw error;
        logQuietly('warn', 'fiscal.not_done', `${number}: ${error.message}`);
        // The store's refusal (not in Mauritius, settings incomplete, no key): once per session.
        if (error.kind === 'store' && error.status === 400) {
            const token = session.value?.token ?? null;
            if (toldFor !== token) {
                toldFor = token;
                banner('fiscal', error.message);
            }
        }
        return null;
    }
}
