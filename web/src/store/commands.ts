// The till's own commands over the window's bridge, one typed function each. A command that
// fails rejects with a CommandError whose message is the till's text exactly as it came: the
// screens show it as it is.

import { errorText } from '../errors';

export interface StoreConnection {
    url: string;
    standalone: boolean;
    error: string | null;
    // shop.json could not be read as a role, so this till runs its own shop in its stead.
    warning?: string | null;
}

export interface ShellInfo {
    platform: string;
    owns_function_keys: boolean;
    version: string;
    commit: string;
}

export type Role = { mode: 'standalone' } | { mode: 'remote'; url: string };

export interface FoundShop {
    name: string;
    url: string;
}

export type Paper = 'mm58' | 'mm80';

export type PrinterConnection =
    | { kind: 'none' }
    | { kind: 'network'; address: string }
    | { kind: 'usb'; name?: string | null };

export interface PrinterSettings {
    paper: Paper;
    connection: PrinterConnection;
    cut: boolean;
    auto_print: boolean;
}

export interface InstalledPrinter {
    name: string;
    is_default: boolean;
}

// Dots a receipt bitmap must be wide for each paper.
export const PAPER_DOTS: Record<Paper, number> = { mm58: 384, mm80: 576 };

export class CommandError extends Error {
    override name = 'CommandError';
    constructor(
        readonly command: string,
        message: string,
    ) {
        super(message);
    }
}

export interface Bridge {
    invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
    interface Window {
        tarvenel?: Bridge;
    }
}

export const NO_BRIDGE = "the till's commands are not available in this window";

async function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    const bridge = window.tarvenel;
    if (!bridge) throw new CommandError(command, NO_BRIDGE);
    try {
        return (await bridge.invoke(command, args)) as T;
    } catch (error) {
        throw new CommandError(command, errorText(error));
    }
}

export type LogLevel = 'error' | 'warn' | 'info' | 'debug';

export function logEvent(level: LogLevel | string, event: string, detail?: string): Promise<null> {
    return call('log_event', detail === undefined ? { level, event } : { level, event, detail });
}

// For a line that must not fail the caller: a lost console line is not worth an error.
export function logQuietly(level: LogLevel | string, event: string, detail?: string): void {
    logEvent(level, event, detail).catch(() => undefined);
}

export const storeConnection = () => call<StoreConnection>('store_connection');
export const shellInfo = () => call<ShellInfo>('shell_info');
export const toggleFullscreen = () => call<boolean>('toggle_fullscreen');

export const shopRole = () => call<Role>('shop_role');
export const setShopRole = (role: Role) => call<null>('set_shop_role', { role });
export const findShops = () => call<FoundShop[]>('find_shops');
export const probeShop = (url: string) => call<boolean>('probe_shop', { url });

export const printerSettings = () => call<PrinterSettings>('printer_settings');
export const setPrinterSettings = (settings: PrinterSettings) => call<null>('set_printer_settings', { settings });
export const printReceipt = (widthDots: number, rows: number, bits: string) =>
    call<null>('print_receipt', { widthDots, rows, bits });
export const testPrint = (address?: string) => call<null>('test_print', address === undefined ? {} : { address });
export const openCashDrawer = () => call<null>('open_cash_drawer');
export const installedPrinters = () => call<InstalledPrinter[]>('installed_printers');
export const scanPrinters = () => call<string[]>('scan_printers');
