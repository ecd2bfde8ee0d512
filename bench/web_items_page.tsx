// The page of the item-list benchmark: the interface's own frame and Items screen, signed in as a
// manager of store QBN against the bench's loopback server, which answers the item list.

import '../web/src/styles/app.css';
import { render } from 'preact';
import { App } from '../web/src/app';
import { go } from '../web/src/router';
import { connectStore, startSession } from '../web/src/session/session';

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

