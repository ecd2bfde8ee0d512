// The frame of a till screen reached from the menu: its title (the page's accessible name), what
// it says beside the title, and the way back to the menu.

import type { ComponentChildren } from 'preact';
import { go } from '../router';
import { Button } from '../ui/Button';

export function TillScreen(props: { name: string; title: string; aside?: ComponentChildren; noMenu?: boolean; children: ComponentChildren }) {
    return (
        <main class={`screen screen--${props.name}`} aria-labelledby={`${props.name}-title`}>
            <header class="screen__head">
                <h1 id={`${props.name}-title`}>{props.title}</h1>
                {props.aside && <span>{props.aside}</span>}
                {!props.noMenu && (
                    <Button kind="quiet" onClick={() => go('home')}>
                        Menu
                    </Button>
                )}
            </header>
            {props.children}
        </main>
    );
}
