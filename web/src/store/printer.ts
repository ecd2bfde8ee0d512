// This till's receipt printer as the store server sees it: the settings kept on the till's own
// machine (printer.json, through the till's commands) are mirrored to the store after every save
// and after sign-in, and every print attempt, the test pages included, goes to the store's print
// log. The store never prints; these reports are what the office reads back.

import { path, type StoreApi } from './api';
import { logQuietly, printerSettings, setPrinterSettings, shellInfo, type PrinterConnection, type PrinterSettings } from './commands';

// The report of PUT /v1/tills/{store}/{till}/printer.
export interface PrinterReport {
    kind: PrinterConnection['kind'];
    target: string;
    paper: PrinterSettings['paper'];
    cut: boolean;
    auto_print: boolean;
    app_version: string;
}

export interface TillPrinterRow {
    till_code: string;
    till_name: string;
    active: boolean;
    printer: (PrinterReport & { reported_at: string }) | null;
}

export interface PrintLogEntry {
    id: string;
    till_code: string;
    occurred_at: string;
    kind: string;
    document: string | null;
    target: string;
    ok: boolean;
    error: string | null;
}

// Where a connection sends its prints, as the office reads it: the address, the queue's name,
// or nothing.
export function printerTarget(connection: PrinterConnection): string {
    if (connection.kind === 'network') return connection.address;
    if (connection.kind === 'usb') return connection.name ?? '';
    return '';
}

export function printerReport(settings: PrinterSettings, appVersion: string): PrinterReport {
    return {
        kind: settings.connection.kind,
        target: printerTarget(settings.connection),
        paper: settings.paper,
        cut: settings.cut,
        auto_print: settings.auto_print,
        app_version: appVersion,
    };
}

// The store and lane this till reports as, with the client that reaches that store; null while
// nobody is signed in at a lane.
export interface ReportingLane {
    client: StoreApi;
    storeCode: string;
    tillCode: string;
}

// Tells the store which printer this lane uses: the settings given, or the ones the till holds.
// Null when there is no lane to report for (nobody signed in at one).
export async function reportPrinter(where: ReportingLane | null, settings?: PrinterSettings): Promise<TillPrinterRow | null> {
    if (!where) return null;
    const [held, info] = await Promise.all([settings ?? printerSettings(), shellInfo()]);
    return where.client.put<TillPrinterRow>(
        path`/v1/tills/${where.storeCode}/${where.tillCode}/printer`,
        printerReport(held, info.version),
    );
}

export type SavedPrinter =
    | { reported: true; row: TillPrinterRow | null }
    // Kept on this till; the store could not be told (its text).
    | { reported: false; problem: string };

// "Save printer": the till keeps the settings, then the store hears of them. A failure to keep
// them is the caller's to show (the command's text); a store that cannot be told leaves the
// settings saved and says why.
export async function savePrinter(where: ReportingLane | null, settings: PrinterSettings): Promise<SavedPrinter> {
    await setPrinterSettings(settings);
    logQuietly('info', 'printer.saved', `${settings.connection.kind} ${printerTarget(settings.connection)}`.trim());
    try {
        return { reported: true, row: await reportPrinter(where, settings) };
    } catch (error) {
        const problem = error instanceof Error ? error.message : String(error);
        logQuietly('warn', 'printer.not_reported', problem);
        return { reported: false, problem };
    }
}

export interface PrintAttempt {
    kind: 'receipt' | 'reprint' | 'test';
    document?: string | null; // the bill's number; none for a test page
    target: string;
    ok: boolean;
    error?: string | null; // the till's text, word for word, when it failed
}

// One print attempt into the store's print log; null when there is no lane to report for.
export async function recordPrint(where: ReportingLane | null, attempt: PrintAttempt): Promise<PrintLogEntry | null> {
    if (!where) return null;
    const body: Record<string, unknown> = { kind: attempt.kind, target: attempt.target, ok: attempt.ok };
    if (attempt.document != null) body['document'] = attempt.document;
    if (attempt.error != null) body['error'] = attempt.error;
    return where.client.post<PrintLogEntry>(path`/v1/tills/${where.storeCode}/${where.tillCode}/print-log`, body);
}
