// What follows the store's recording of a sale document (a bill or a credit note): the authority
// is told, the receipt is drawn at the paper's width with the authority's reference and QR code
// (or the test system's warning), kept as the last receipt, and printed when the till prints by
// itself. A failure is the caller's to show, never the outbox's.

import { storeClient } from '../session/connection';
import { logQuietly } from '../store/commands';
import { billDetail } from '../store/documents';
import type { ReceiptData } from '../receipt/receipt';
import { fiscalise, type FiscaliseResult } from './fiscal';
import { currentPrinter, drawForPrinter, keepLastReceipt, printDrawn, type DrawnReceipt, type PrintOutcome } from './printing';

export const ASKING_AUTHORITY = 'asking the authority…';

// What the screen says of a document's fiscalisation.
export function fiscalWords(result: FiscaliseResult | null): string {
    if (result === null) return 'not fiscalised';
    return result.state === 'acked' ? `IRN ${result.authority_ref ?? ''}` : (result.failure_reason ?? 'pending');
}

export interface FollowedUp {
    fiscal: FiscaliseResult | null;
    drawn: DrawnReceipt | null;
    printed: PrintOutcome | null; // null when the till does not print by itself
}

// The warning a store outside production prints on its receipts, when fiscalising did not answer
// it (a store not set up to fiscalise is in development): its record of the document says it.
async function receiptWarning(number: string): Promise<string | null> {
    try {
        return (await billDetail(storeClient(), number)).receipt_warning;
    } catch (error) {
        logQuietly('warn', 'receipt.warning', `${number}: ${error instanceof Error ? error.message : String(error)}`);
        return null;
    }
}

export async function followUp(receipt: ReceiptData, number: string, onFiscal: (words: string) => void): Promise<FollowedUp> {
    const fiscal = await fiscalise(number);
    onFiscal(fiscalWords(fiscal));
    const data: ReceiptData = {
        ...receipt,
        number,
        authorityRef: fiscal?.state === 'acked' ? fiscal.authority_ref : null,
        qrPayload: fiscal?.state === 'acked' && fiscal.qr_payload ? fiscal.qr_payload : null,
        warning: fiscal ? fiscal.receipt_warning : await receiptWarning(number),
    };
    const drawn = await drawForPrinter(data);
    if (!drawn) return { fiscal, drawn: null, printed: null };
    keepLastReceipt(drawn);
    const settings = await currentPrinter();
    const printed = settings?.auto_print ? await printDrawn(drawn, 'receipt') : null;
    return { fiscal, drawn, printed };
}
