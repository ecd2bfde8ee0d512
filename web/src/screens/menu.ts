// The till's one menu: what the home screen offers once someone has signed in. An entry is shown
// when the person holds any of the permissions it needs (an entry that needs none is shown to
// all). A screen that a menu entry opens is one line here.

import { can } from '../session';
import { laneShift } from '../shift/shift';

export interface MenuEntry {
    label: string;
    screen: string;
    needs?: string[]; // permission codes, any one of them opens the entry
    // Work done on the lane's shift: hidden while the shift open there is someone else's, whom
    // this person may only close out or leave to.
    onOwnShift?: boolean;
}

export const MENU: MenuEntry[] = [
    { label: 'Sell', screen: 'sale', needs: ['sell'], onOwnShift: true },
    { label: 'Shift', screen: 'shift', needs: ['run_shift'] },
    { label: 'Returns', screen: 'returns', needs: ['sell', 'issue_refund'], onOwnShift: true },
    { label: 'Customers', screen: 'customers', needs: ['sell'] },
    { label: 'Documents', screen: 'documents', needs: ['sell', 'view_reports'] },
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
