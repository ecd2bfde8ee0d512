// A document from the store drawn again: its record drawn as its first print was, marked as a
// reprint, and printed.

import { bootstrap } from '../catalogue/catalogue';
import { receiptOf, type ReceiptData } from '../receipt/receipt';
import { storeClient } from '../session/connection';
import { billDetail } from '../store/documents';
import { drawForPrinter, printDrawn, type PrintOutcome } from './printing';

// The store's record of a document drawn as its first print was, marked as a reprint; the
// rules are named as the till's catalogue names them.
export async function fetchDocument(number: string): Promise<ReceiptData> {
    const bill = await billDetail(storeClient(), number);
    const rules = bootstrap.value?.feed.catalogue.promotions ?? [];
    return receiptOf(bill, new Map(rules.map((rule) => [rule.code, rule.name] as const)), true);
}

export async function reprintNumber(number: string): Promise<PrintOutcome> {
    const data = await fetchDocument(number);
    const drawn = await drawForPrinter(data);
    if (!drawn) throw new Error('this till has no business profile to head the receipt');
    return printDrawn(drawn, 'reprint');
}
