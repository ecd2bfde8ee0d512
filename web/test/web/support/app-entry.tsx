// The till's whole interface in a test page with a session of the test's making: the flows of
// the screens behind sign-in start there, on the screen they test (loadModule puts this in the
// page). The page's own copy of the interface goes first: two in one page would share field ids.

import { render } from 'preact';
import { App } from '../../../src/app';
import { go, route } from '../../../src/router';
import { bootstrap } from '../../../src/catalogue/catalogue';
import { connectStore, session, startSession, type Session } from '../../../src/session/session';

export function mount(url: string, standalone: boolean, signedIn: Session, screen: string): void {
    document.getElementById('app')?.remove();
    connectStore({ url, standalone, error: null });
    startSession(signedIn);
    const host = document.createElement('div');
    host.id = 'app';
    document.body.append(host);
    go(screen);
    render(<App />, host);
}

// Where the till is now, and who is signed in.
export function where(): { screen: string; signedIn: boolean; bootstrapAt: number | null } {
    return { screen: route.value.screen, signedIn: session.value !== null, bootstrapAt: bootstrap.value?.fetchedAt ?? null };
}
