// The printer settings while they are edited: every connection's own value is kept as typed, so
// switching the connection back and forth loses nothing, and the settings to save or test are
// made from the one chosen.

import type { Paper, PrinterConnection, PrinterSettings } from '../../store/commands';

export interface PrinterDraft {
    paper: Paper;
    kind: PrinterConnection['kind'];
    address: string;
    queue: string | null;
    cut: boolean;
    autoPrint: boolean;
}

export function draftOf(settings: PrinterSettings): PrinterDraft {
    const c = settings.connection;
    return {
        paper: settings.paper,
        kind: c.kind,
        address: c.kind === 'network' ? c.address : '',
        queue: c.kind === 'usb' ? (c.name ?? null) : null,
        cut: settings.cut,
        autoPrint: settings.auto_print,
    };
}

export function connectionOf(draft: PrinterDraft): PrinterConnection {
    if (draft.kind === 'network') return { kind: 'network', address: draft.address };
    if (draft.kind === 'usb') return { kind: 'usb', name: draft.queue };
    return { kind: 'none' };
}

export function settingsOf(draft: PrinterDraft): PrinterSettings {
    return { paper: draft.paper, connection: connectionOf(draft), cut: draft.cut, auto_print: draft.autoPrint };
}

export function sameConnection(a: PrinterConnection, b: PrinterConnection): boolean {
    if (a.kind !== b.kind) return false;
    if (a.kind === 'network' && b.kind === 'network') return a.address === b.address;
    if (a.kind === 'usb' && b.kind === 'usb') return (a.name ?? null) === (b.name ?? null);
    return true;
}

export type DraftProblems = { address?: string; queue?: string };

// What must be filled in before the settings are worth saving: a printer the till can reach.
export function draftProblems(draft: PrinterDraft): DraftProblems {
    if (draft.kind === 'network' && draft.address.trim() === '') {
        return { address: "type the printer's address, or choose one that Find printers found" };
    }
    if (draft.kind === 'usb' && !draft.queue) return { queue: 'choose one of the printers installed on this machine' };
    return {};
}

// What "Test print" sends to: the address being typed (saved or not), else the saved setting,
// which the till's test page always prints on. Null when the chosen connection is not saved yet
// and cannot be tested unsaved.
export function testTarget(draft: PrinterDraft, saved: PrinterSettings): { address?: string; target: string } | null {
    if (draft.kind === 'network') return { address: draft.address, target: draft.address };
    const chosen = connectionOf(draft);
    if (!sameConnection(chosen, saved.connection)) return null;
    return { target: chosen.kind === 'usb' ? (chosen.name ?? '') : '' };
}
