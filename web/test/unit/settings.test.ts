// The settings screens' logic: what a test page goes to before the printer is saved, what must
// be filled in before it is, what the store is told, and sizes written without floating point.

import { describe, expect, it } from 'vitest';
import { draftOf, draftProblems, testTarget, type PrinterDraft } from '../../src/screens/settings/printer_draft';
import { byteSize } from '../../src/screens/settings/format';
import type { PrinterSettings } from '../../src/store/commands';
import { printerReport } from '../../src/store/printer';

const none: PrinterSettings = { paper: 'mm80', connection: { kind: 'none' }, cut: true, auto_print: false };
const queue: PrinterSettings = { paper: 'mm58', connection: { kind: 'usb', name: 'TM-T20' }, cut: false, auto_print: true };
const net: PrinterSettings = { paper: 'mm80', connection: { kind: 'network', address: ' 10.0.0.7 ' }, cut: true, auto_print: false };

const edited = (saved: PrinterSettings, change: Partial<PrinterDraft>): PrinterDraft => ({ ...draftOf(saved), ...change });

describe('the test page of a printer being edited', () => {
    it.each([
        { name: 'an unsaved address goes to that address', saved: none, draft: edited(none, { kind: 'network', address: '10.1.1.7:9101' }), want: { address: '10.1.1.7:9101', target: '10.1.1.7:9101' } },
        { name: 'the saved address as typed, blanks and all', saved: net, draft: draftOf(net), want: { address: ' 10.0.0.7 ', target: ' 10.0.0.7 ' } },
        { name: 'an empty address is still tried (the till says what is wrong)', saved: queue, draft: edited(queue, { kind: 'network' }), want: { address: '', target: '' } },
        { name: 'the saved queue', saved: queue, draft: draftOf(queue), want: { target: 'TM-T20' } },
        { name: 'the saved "no printer" (the till answers its text)', saved: none, draft: draftOf(none), want: { target: '' } },
        { name: 'another queue than the saved one cannot be tried unsaved', saved: queue, draft: edited(queue, { queue: 'Office' }), want: null },
        { name: 'a queue while a network printer is saved', saved: net, draft: edited(net, { kind: 'usb', queue: 'TM-T20' }), want: null },
        { name: '"no printer" while a queue is saved', saved: queue, draft: edited(queue, { kind: 'none' }), want: null },
        { name: 'paper and cut do not matter to the test', saved: queue, draft: edited(queue, { paper: 'mm80', cut: true }), want: { target: 'TM-T20' } },
    ])('$name', ({ saved, draft, want }) => {
        expect(testTarget(draft, saved)).toEqual(want);
    });
});

describe('what a printer needs before it is saved', () => {
    it.each([
        { name: 'a network printer with only blanks', draft: edited(none, { kind: 'network', address: '  ' }), want: { address: "type the printer's address, or choose one that Find printers found" } },
        { name: 'a queue not chosen', draft: edited(none, { kind: 'usb', queue: null }), want: { queue: 'choose one of the printers installed on this machine' } },
        { name: 'no printer', draft: draftOf(none), want: {} },
        { name: 'an address', draft: draftOf(net), want: {} },
        { name: 'the address of another connection is not asked for', draft: edited(net, { kind: 'usb', queue: 'TM-T20', address: '' }), want: {} },
    ])('$name', ({ draft, want }) => {
        expect(draftProblems(draft)).toEqual(want);
    });
});

describe("the printer report to the store", () => {
    it.each([
        { settings: none, want: { kind: 'none', target: '', paper: 'mm80', cut: true, auto_print: false, app_version: '0.1.32' } },
        { settings: queue, want: { kind: 'usb', target: 'TM-T20', paper: 'mm58', cut: false, auto_print: true, app_version: '0.1.32' } },
        { settings: { ...queue, connection: { kind: 'usb' as const, name: null } }, want: { kind: 'usb', target: '', paper: 'mm58', cut: false, auto_print: true, app_version: '0.1.32' } },
        { settings: net, want: { kind: 'network', target: ' 10.0.0.7 ', paper: 'mm80', cut: true, auto_print: false, app_version: '0.1.32' } },
    ])('$settings.connection.kind', ({ settings, want }) => {
        expect(printerReport(settings, '0.1.32')).toEqual(want);
    });
});

describe('sizes', () => {
    it.each([
        [0, '0 bytes'],
        [999, '999 bytes'],
        [1000, '1.0 kB'],
        [1049, '1.0 kB'],
        [1_999_999, '1.9 MB'],
        [12_345_678_901, '12.3 GB'],
        [2n ** 63n - 1n, '9223372.0 TB'],
    ])('%s bytes read %s', (bytes, text) => {
        expect(byteSize(bytes)).toBe(text);
    });
});
