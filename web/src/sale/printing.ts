// Printing a document and saying so: the receipt drawn at the paper's width from the printer
// settings, packed and handed to print_receipt, and every attempt (printed or not, with the
// command's text as it came) reported to the store's print log through the outbox, so a report
// made offline goes when the store answers again. Also the till's printer report, after each
// sign-in and after its printer settings change.

import { effect, signal } from '@preact/signals';
import { profile } from '../catalogue/catalogue';
import { session } from '../session/session';
import { path } from '../store/api';
import type { BusinessProfile } from '../store/bootstrap';
import {
    CommandError,
    PAPER_DOTS,
    type PrinterSettings,
    logQuietly,
    printReceipt,
    printerSettings,
    shellInfo,
} from '../store/commands';
import { keep, kept } from '../store/keep';
import { printerReport, printerTarget } from '../store/printer';
import { packCanvas } from '../receipt/bitmap';
import { type ReceiptData, receiptBlocks, receiptText } from '../receipt/receipt';
import { drawReceipt, receiptColumns } from '../receipt/canvas';
import { outbox } from './queue';

export interface DrawnReceipt {
    data: ReceiptData;
    text: string;
    canvas: HTMLCanvasElement;
    widthDots: number;
}

// The last receipt this till drew, for the screen and "Reprint last receipt".
export const lastReceipt = signal<DrawnReceipt | null>(null);

export async function currentPrinter(): Promise<PrinterSettings | null> {
    try {
        return await printerSettings();
    } catch (error) {
        logQuietly('warn', 'printer.settings', error instanceof Error ? error.message : String(error));
        return null;
    }
}

export async function renderReceipt(
    business: BusinessProfile,
    data: ReceiptData,
    widthDots: number,
): Promise<DrawnReceipt> {
    const columns = receiptColumns(widthDots);
    const blocks = receiptBlocks(business, data, columns);
    const canvas = await drawReceipt(blocks, widthDots);
    return { data, text: receiptText(blocks, columns), canvas, widthDots };
}

export function reportPrint(kind: string, document: string | null, target: string, ok: boolean, error: string | null): void {
    const s = session.value;
    if (!s?.tillCode) return;
    void outbox
        .enqueue({
            kind: 'print_log',
            path: path`/v1/tills/${s.storeCode}/${s.tillCode}/print-log`,
            body: { kind, document, target, ok, error },
            label: `${kind} ${document ?? ''}`.trim(),
        })
        .catch((e) => logQuietly('error', 'print_log.not_kept', e instanceof Error ? e.message : String(e)));
}

export interface PrintOutcome {
    ok: boolean;
    error: string | null;
}

// A drawn bitmap exactly as it is: one drawn for other paper is the print command's to refuse,
// and its text is what the cashier sees and the log keeps (under `kind`: receipt, reprint, shift).
export async function printCanvas(canvas: HTMLCanvasElement, kind: string, document: string | null): Promise<PrintOutcome> {
    const settings = await currentPrinter();
    const packed = packCanvas(canvas);
    let outcome: PrintOutcome = { ok: true, error: null };
    try {
        await printReceipt(packed.widthDots, packed.rows, packed.bits);
    } catch (error) {
        outcome = { ok: false, error: error instanceof CommandError ? error.message : String(error) };
    }
    logQuietly(outcome.ok ? 'info' : 'warn', 'receipt.printed', `${kind} ${document ?? ''}${outcome.error ? `: ${outcome.error}` : ''}`);
    reportPrint(kind, document, settings ? printerTarget(settings.connection) : '', outcome.ok, outcome.error);
    return outcome;
}

export function printDrawn(drawn: DrawnReceipt, kind: 'receipt' | 'reprint'): Promise<PrintOutcome> {
    return printCanvas(drawn.canvas, kind, drawn.data.number);
}

// The width in dots of the paper the settings name now.
export async function paperDots(): Promise<number> {
    const settings = await currentPrinter();
    return PAPER_DOTS[settings?.paper ?? 'mm80'];
}

// Draws a document at the width of the paper the settings name now.
export async function drawForPrinter(data: ReceiptData): Promise<DrawnReceipt | null> {
    const business = profile.value;
    if (!business) return null;
    return renderReceipt(business, data, await paperDots());
}

const LAST_KEY = 'last-receipt';

export function keepLastReceipt(drawn: DrawnReceipt): void {
    lastReceipt.value = drawn;
    keep(LAST_KEY, drawn.data);
}

export async function reprintLast(): Promise<PrintOutcome | null> {
    const data = lastReceipt.value?.data ?? kept<ReceiptData>(LAST_KEY);
    if (!data) return null;
    const drawn = await drawForPrinter({ ...data, reprint: true });
    if (!drawn) return null;
    return printDrawn(drawn, 'reprint');
}

// ---- The till's printer, as the store keeps it ---------------------------------------------

// After a sign-in the report waits in the outbox like the prints, so a till that signs in offline
// still tells the store when it answers again. ("Save printer" reports at once: store/printer.ts.)
export async function queuePrinterReport(): Promise<void> {
    const s = session.value;
    if (!s?.tillCode) return;
    const settings = await currentPrinter();
    if (!settings) return;
    let version = '';
    try {
        version = (await shellInfo()).version;
    } catch {
        // outside the till window: no version to report
    }
    await outbox.enqueue({
        kind: 'printer',
        method: 'PUT',
        path: path`/v1/tills/${s.storeCode}/${s.tillCode}/printer`,
        body: printerReport(settings, version),
        label: `printer of lane ${s.tillCode}`,
    });
}

let reporting = false;

// The store hears of the till's printer after every sign-in.
export function installPrinterReport(): void {
    if (reporting) return;
    reporting = true;
    let token: string | null = null;
    effect(() => {
        const s = session.value;
        const next = s?.tillCode ? s.token : null;
        if (next && next !== token) {
            void queuePrinterReport().catch((e) => logQuietly('warn', 'printer.not_reported', e instanceof Error ? e.message : String(e)));
        }
        token = next;
    });
}
