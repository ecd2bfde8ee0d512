// The till's one menu: what the home screen offers once someone has signed in. An entry is shown
// when the person holds any of the permissions it needs (an entry that needs none is shown to
// all). A screen that a menu entry opens is one line here.

import { can } from '../session';

export interface MenuEntry {
    label: string;
    screen: string;
    needs?: string[]; // permission codes, any one of them opens the entry
}

export const MENU: MenuEntry[] = [
    { label: 'Sell', screen: 'sale', needs: ['sell'] },
    { label: 'Back office', screen: 'backoffice', needs: ['manage_items', 'manage_prices', 'view_cost'] },
    { label: 'Reports', screen: 'dashboard', needs: ['view_reports', 'manage_store'] },
    { label: 'Lane', screen: 'lane', needs: ['manage_store'] },
    { label: 'Shop role', screen: 'role', needs: ['manage_store'] },
    // The receipt printer is the till's own: everyone signed in may set it up; the store's
    // sections inside need manage_store.
    { label: 'Settings', screen: 'settings' },
];

export function menuFor(holds: (permission: string) => boolean, entries: readonly MenuEntry[] = MENU): MenuEntry[] {
    return entries.filter((e) => !e.needs || e.needs.length === 0 || e.needs.some(holds));
}

// The entries the signed-in person may open.
export function visibleMenu(): MenuEntry[] {
    return menuFor(can);
}
