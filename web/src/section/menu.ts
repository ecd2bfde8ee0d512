// The till's one menu: what the home screen offers once someone has signed in. An entry is shown
// when the person holds any of the permissions it needs (an entry that needs none is shown to
// all). A screen that a menu entry opens is one line here.

import { can } from '../session/session';
import { laneShift } from '../session/lane_shift';

export interface MenuEntry {
    label: string;
    screen: string;
    needs?: string[]; // permission codes, any one of them opens the entry
    // Work done on the lane's shift: hidden while the shift open there is someone else's, whom
    // this person may only close out or leave to.
    onOwnShift?: boolean;
}

// Who keeps the accounts with customers and suppliers and the purchases: the store's suppliers
// group, whoever manages the items or sees what they cost.
export const PARTY_RIGHTS = ['manage_items', 'view_cost'];

// The shop's accounts, purchasing, money, staff and settings: each a line of its own and each a
// page of the back office (screens/backoffice/shop.ts lists them there too).
export const OFFICE_ENTRIES: MenuEntry[] = [
    { label: 'Customers', screen: 'customers', needs: PARTY_RIGHTS },
    { label: 'Suppliers', screen: 'suppliers', needs: PARTY_RIGHTS },
    { label: 'Purchases', screen: 'purchases', needs: PARTY_RIGHTS },
    { label: 'Cash ledger', screen: 'ledger', needs: ['view_cost'] },
    { label: 'Users', screen: 'users', needs: ['manage_users'] },
    { label: 'Store settings', screen: 'store-settings', needs: ['manage_store'] },
    { label: 'Audit log', screen: 'audit', needs: ['view_reports'] },
];

export const MENU: MenuEntry[] = [
    { label: 'Sell', screen: 'sale', needs: ['sell'], onOwnShift: true },
    { label: 'Shift', screen: 'shift', needs: ['run_shift'] },
    { label: 'Returns', screen: 'returns', needs: ['sell', 'issue_refund'], onOwnShift: true },
    // One Customers line: the till's search and new customer for whoever sells, the accounts'
    // pages of the back office for whoever keeps them (screens/index.ts picks the page).
    { label: 'Customers', screen: 'customers', needs: ['sell', ...PARTY_RIGHTS] },
    { label: 'Documents', screen: 'documents', needs: ['sell', 'view_reports'] },
    { label: 'Back office', screen: 'backoffice', needs: ['manage_items', 'manage_prices', 'view_cost'] },
    ...OFFICE_ENTRIES.filter((e) => e.screen !== 'customers'),
    { label: 'Reports', screen: 'dashboard', needs: ['view_reports', 'manage_store'] },
    { label: 'Lane', screen: 'lane', needs: ['manage_store'] },
    { label: 'Shop role', screen: 'role', needs: ['manage_store'] },
    // The receipt printer is the till's own: everyone signed in may set it up; the store's
    // sections inside need manage_store.
    { label: 'Settings', screen: 'settings' },
];

export function menuFor(
    holds: (permission: string) => boolean,
    entries: readonly MenuEntry[] = MENU,
    othersShift = false,
): MenuEntry[] {
    return entries.filter((e) => (!e.needs || e.needs.length === 0 || e.needs.some(holds)) && !(othersShift && e.onOwnShift));
}

// The entries the signed-in person may open.
export function visibleMenu(): MenuEntry[] {
    return menuFor(can, MENU, laneShift.value.state === 'other');
}
