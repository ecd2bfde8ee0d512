// The start's rules that need no browser: which set-up field a refusal names, the address a
// remote till keeps, how long it waits for a store that does not answer, who sees which menu
// entry, and when a kept catalogue is stale.

import { describe, expect, it } from 'vitest';
import { grantableAtTill, permissionCode } from '../../src/session/permissions';
import { menuFor, type MenuEntry } from '../../src/section/menu';
import { shopAddress } from '../../src/screens/start/role_address';
import { fieldOfRefusal } from '../../src/screens/start/setup_refusals';
import { retryDelay, waitedText } from '../../src/screens/start/start_wait';
import { isStale, STALE_AFTER_MS } from '../../src/store/bootstrap';

describe('a set-up refusal goes to its field', () => {
    it.each([
        ['the registered company name is required', 'legal_name'],
        ['the store code is one to three letters or digits — it starts every invoice number', 'store_code'],
        ["'ravi at shop' is not an email address", 'email'],
        ['the owner needs a name', 'display_name'],
        ['a username is 2 to 40 characters', 'username'],
        ['a username is letters, digits and . _ - @ only', 'username'],
        ['username ravi is already in use', 'username'],
        ['a PIN must be at most 6 digits', 'password'],
        ['that PIN is too easy to guess — avoid repeated or sequential digits', 'password'],
        ['a password must be at least 8 characters — or use a 4 to 6 digit PIN', 'password'],
        ['a password cannot begin or end with a space', 'password'],
        ['this database already holds a shop', null],
        ['the store server could not complete the request', null],
    ])('%s', (message, field) => {
        expect(fieldOfRefusal(message)).toBe(field);
    });
});

describe('the address a remote till keeps', () => {
    it.each([
        ['  https://192.168.1.20:8787/  ', 'http://192.168.1.20:8787'],
        ['shop-pc', 'http://shop-pc:8787'],
        ['192.168.1.20:+80', 'http://192.168.1.20:80'],
        ['192.168.1.20/setup', 'http://192.168.1.20:8787'],
        ['http://shop-pc:9000/v1', 'http://shop-pc:9000'],
        ['192.168.1.20:', null],
        ['192.168.1.20:99999', null],
        ['http://', null],
        ['/', null],
        ['   ', null],
    ])('%j', (typed, url) => {
        expect(shopAddress(typed)).toBe(url);
    });
});

describe('waiting for a store server that does not answer', () => {
    it.each([
        [0, 2000],
        [29_999, 2000],
        [30_000, 5000],
        [3_600_000, 5000],
    ])('after %d ms the next try comes in %d ms', (waited, delay) => expect(retryDelay(waited)).toBe(delay));
    it.each([
        [-5, '0 s'],
        [999, '0 s'],
        [45_500, '45 s'],
        [59_999, '59 s'],
        [60_000, '1 min 00 s'],
        [125_000, '2 min 05 s'],
        [3_725_000, '62 min 05 s'],
    ])('%d ms is shown as %s', (ms, text) => expect(waitedText(ms)).toBe(text));
});

describe('the menu by permission', () => {
    const entries: MenuEntry[] = [
        { label: 'Open to all', screen: 'a' },
        { label: 'Sale', screen: 'sale', needs: ['sell'] },
        { label: 'Back office', screen: 'office', needs: ['manage_items', 'manage_store'] },
        { label: 'Shift', screen: 'shift', needs: ['run_shift'] },
    ];
    it.each([
        { holds: [], others: false, shown: ['Open to all'] },
        { holds: ['sell', 'run_shift'], others: false, shown: ['Open to all', 'Sale', 'Shift'] },
        { holds: ['manage_store'], others: false, shown: ['Open to all', 'Back office'] },
        // Someone else's shift on the lane: it may be closed, nothing sold on it.
        { holds: ['sell', 'run_shift'], others: true, shown: ['Open to all', 'Shift'] },
    ])('holding $holds, the shift another\'s: $others', ({ holds, others, shown }) => {
        const withShiftWork = entries.map((e) => (e.screen === 'sale' ? { ...e, onOwnShift: true } : e));
        expect(menuFor((p) => holds.includes(p), withShiftWork, others).map((e) => e.label)).toEqual(shown);
    });
});

describe('permissions', () => {
    it.each([
        ['Sell', 'sell'],
        ['RefundOutsideWindow', 'refund_outside_window'],
        ['void_line', 'void_line'],
        ['sell ', 'sell '],
    ])('%s is %s', (given, code) => expect(permissionCode(given)).toBe(code));
    it.each([
        ['void_line', true],
        ['ViewReports', true],
        ['manage_prices', false],
        ['manage_store', false],
        ['no_such_thing', false],
    ])('%s granted at a till: %s', (p, yes) => expect(grantableAtTill(p)).toBe(yes));
});

describe('a kept catalogue', () => {
    it.each([
        [0, false],
        [STALE_AFTER_MS, false],
        [STALE_AFTER_MS + 1, true],
    ])('%d ms old is stale: %s', (age, stale) => {
        expect(isStale(1_000_000_000_000, 1_000_000_000_000 + age)).toBe(stale);
    });
});
