// The frame of every back-office page: the pages this person may open, the page's title and its
// own actions, then the page. Nobody signed in goes to sign-in.

import '../../styles/backoffice.css';
import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { go } from '../../router';
import { Button } from '../../ui/Button';
import { backOfficePages, currentShop, type Shop } from './shop';

export interface FrameProps {
    title: string;
    // The page of the back office this one belongs to (its entry is marked current).
    page: string;
    actions?: ComponentChildren;
    children: (shop: Shop) => ComponentChildren;
}

export function BackOfficeFrame(props: FrameProps) {
    const shop = currentShop();
    useEffect(() => {
        if (!shop) go('sign-in');
    });
    if (!shop) return null;
    const pages = backOfficePages();
    const allowed = props.page === 'backoffice' || pages.some((p) => p.screen === props.page);
    return (
        <main class="screen screen--backoffice" aria-labelledby="backoffice-title">
            <nav class="backoffice__nav" aria-label="Back office">
                <Button kind="quiet" onClick={() => go('home')}>
                    Home
                </Button>
                {pages.map((p) => (
                    <button
                        key={p.screen}
                        type="button"
                        class="backoffice__page"
                        aria-current={p.screen === props.page ? 'page' : undefined}
                        onClick={() => go(p.screen)}
                    >
                        {p.label}
                    </button>
                ))}
            </nav>
            <header class="backoffice__head">
                <h1 id="backoffice-title">{props.title}</h1>
                {allowed && props.actions && <div class="backoffice__actions">{props.actions}</div>}
            </header>
            {allowed ? props.children(shop) : <p class="note">This account's role does not open this page.</p>}
        </main>
    );
}

// The back office's own start: its pages, for the one the person came for.
export function BackOfficeScreen() {
    const pages = backOfficePages();
    return (
        <BackOfficeFrame title="Back office" page="backoffice">
            {() =>
                pages.length === 0 ? (
                    <p class="note">Nothing in the back office is open to this account's role.</p>
                ) : (
                    <p class="note">Choose a page above.</p>
                )
            }
        </BackOfficeFrame>
    );
}
