// The stand-in for the till's commands (till-stand-in.js), configured per page.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import type {
    FoundShop,
    InstalledPrinter,
    PrinterSettings,
    Role,
    ShellInfo,
    StoreConnection,
} from '../../../src/store/commands';

export interface TillConfig {
    connection: StoreConnection;
    shellInfo: ShellInfo;
    role: Role;
    printerSettings: PrinterSettings;
    shops: FoundShop[];
    // probe_shop's answer by the exact text it is given: true, false, or an error text.
    probes: Record<string, boolean | string>;
    installedPrinters: InstalledPrinter[];
    scannedPrinters: string[];
    // A printer target (address or queue) whose jobs fail, with the till's text.
    printerFailures: Record<string, string>;
    // The web view's own storage as an earlier run left it (set only where nothing is yet).
    storage: Record<string, string>;
}

export interface PrintedJob {
    kind: 'receipt' | 'test';
    target: string;
    bytes: { widthDots: number; rows: number; bits: string } | null;
    ok: boolean;
}

export interface TillRecord {
    calls: { cmd: string; args: Record<string, unknown> }[];
    console: string[];
    printed: PrintedJob[];
    fullscreen: boolean;
}

export const DEFAULT_TILL: TillConfig = {
    connection: { url: 'http://127.0.0.1:8787', standalone: true, error: null },
    shellInfo: { platform: 'linux', owns_function_keys: true, version: '0.1.32', commit: '0000000' },
    role: { mode: 'standalone' },
    printerSettings: { paper: 'mm80', connection: { kind: 'none' }, cut: true, auto_print: false },
    shops: [],
    probes: {},
    installedPrinters: [],
    scannedPrinters: [],
    printerFailures: {},
    storage: {},
};

const SCRIPT = readFileSync(join(__dirname, 'till-stand-in.js'), 'utf8');

export async function installTill(page: Page, config: Partial<TillConfig>): Promise<void> {
    const whole = { ...DEFAULT_TILL, ...config };
    await page.addInitScript({ content: `const TILL_CONFIG = ${JSON.stringify(whole)};\n${SCRIPT}` });
}
