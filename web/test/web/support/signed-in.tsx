// The interface signed in, for flows that start after sign-in (the back office): the same frame,
// screens and session as the page's, with the session that the store's own sign-in answered, as
// the sign-in screen would start it. Also what the till would sell a scanned code at.

import '../../../src/styles/app.css';
import { render } from 'preact';
import { App } from '../../../src/app';
import { permissionCode } from '../../../src/permissions';
import { resolveCode } from '../../../src/pricing/barcode';
import { go } from '../../../src/router';
import { catalogueIndex, connectStore, refreshBootstrap, startSession } from '../../../src/session';

export interface SignedIn {
    user_id: string;
    display_name: string;
    role_code: string;
    role_name: string;
    permissions: string[];
    token: string;
    expires_at: string;
}

export async function open(url: string, storeCode: string, login: string, reply: SignedIn, screen: string): Promise<void> {
    connectStore({ url, standalone: true, error: null });
    startSession({
        token: reply.token,
        expiresAt: reply.expires_at,
        user: { id: reply.user_id, username: login, displayName: reply.display_name, roleCode: reply.role_code, roleName: reply.role_name },
        permissions: reply.permissions.map(permissionCode),
        storeCode,
        tillCode: '01',
    });
    await refreshBootstrap(storeCode);
    document.getElementById('app')?.remove();
    const root = document.createElement('div');
    root.id = 'signed-in';
    document.body.append(root);
    render(<App />, root);
    go(screen);
}

// What the till's catalogue (its index of the last feed) sells a code as, or why not.
export function tillSells(code: string): { sku: string; unit_price_minor: string } | string {
    const index = catalogueIndex.value;
    if (!index) return 'no catalogue';
    const r = resolveCode(index, code);
    return r.ok ? { sku: r.item.sku, unit_price_minor: r.item.unit_price_minor.toString() } : r.error;
}

export function refreshTill(storeCode: string): Promise<boolean> {
    return refreshBootstrap(storeCode);
}
