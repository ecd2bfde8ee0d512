// The approval dialog alone in a test page, with its own session: no screen of this issue asks for
// an approval yet, so the test asks for one itself (loadModule puts this in the page).

import { render } from 'preact';
import { connectStore, startSession, type Session } from '../../../src/session/session';
import { ApprovalHost, requestApproval, type Approval, type ApprovalRequest } from '../../../src/session/Approval';

let answered: Approval | null | undefined;

// The page's own screens go first: two copies of the interface in one page would share field ids.
export function mount(url: string, session: Session): void {
    document.getElementById('app')?.remove();
    connectStore({ url, standalone: true, error: null });
    startSession(session);
    const host = document.createElement('div');
    document.body.append(host);
    render(<ApprovalHost />, host);
}

// Asks, and keeps the answer for `answer()` to read (undefined while the dialog is open).
export function ask(request: ApprovalRequest): void {
    answered = undefined;
    void requestApproval(request).then((a) => (answered = a));
}

export function answer(): Approval | null | undefined {
    return answered;
}
