// The page of the item-list benchmark: the interface's own frame and Items screen, signed in as a
// manager of store QBN against the bench's loopback server, which answers the item list.

import '../web/src/styles/app.css';
import { render } from 'preact';
import { App } from '../web/src/app';
import { go } from '../web/src/router';
import { connectStore, startSession } from '../web/src/session';
import { StoreApi } from '../web/src/store/api';

export function open(origin: string): void {
    connectStore({ url: origin, standalone: true, error: null });
    startSession({
        token: 'bench',
        expiresAt: '2999-01-01T00:00:00Z',
        user: { id: 'bench', username: 'manager', displayName: 'Bench', roleCode: 'manager', roleName: 'Manager' },
        permissions: ['manage_items', 'manage_prices', 'view_cost'],
        storeCode: 'QBN',
        tillCode: '01',
    });
    const root = document.createElement('div');
    document.body.append(root);
    render(<App />, root);
    go('items');
}

// When the page holds the list's answer (its bytes handed to the screen), beside the network's
// end of the response that the resource timing gives.
let inPage: number | undefined;
const bytes = StoreApi.prototype.bytes;
StoreApi.prototype.bytes = async function (this: StoreApi, ...args: Parameters<StoreApi['bytes']>) {
    const got = await bytes.apply(this, args);
    inPage ??= performance.now();
    return got;
};

export function answerInPage(): number | undefined {
    return inPage;
}
