// The frame of every back-office page: the pages this person may open, the page's title and its
// own actions, then the page. Nobody signed in goes to sign-in. The reports and the fiscal pages
// are a set of pages of their own in the same frame (`section`).

import '../styles/backoffice.css';
import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { go } from '../router';
import { Button } from '../ui/Button';
import type { MenuEntry } from './menu';
import { backOfficePages, currentShop, type Shop } from './shop';

// A set of pages under one navigation: its name, its own start screen and the pages this person
// may open in it.
export interface Section {
    name: string;
    start: string;
    pages: () => MenuEntry[];
}

export const BACK_OFFICE: Section = { name: 'Back office', start: 'backoffice', pages: backOfficePages };

export interface FrameProps {
    title: string;
    // The page of the back office this one belongs to (its entry is marked current).
    page: string;
    actions?: ComponentChildren;
    children: (shop: Shop) => ComponentChildren;
    section?: Section;
}

export function BackOfficeFrame(props: FrameProps) {
    const shop = currentShop();
    useEffect(() => {
        if (!shop) go('sign-in');
    });
    if (!shop) return null;
    const section = props.section ?? BACK_OFFICE;
    const pages = section.pages();
    const allowed = props.page === section.start || pages.some((p) => p.screen === props.page);
    return (
        <main class="screen screen--backoffice" aria-labelledby="backoffice-title">
            <nav class="backoffice__nav" aria-label={section.name}>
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
