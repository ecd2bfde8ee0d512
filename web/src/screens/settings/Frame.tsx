// What the settings screens share: the signed-in guard, the heading, the way back, and the
// permission a section needs (the store refuses the routes without it; the till does not offer
// them either).

import '../../styles/settings.css';
import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { describePermission } from '../../session/permissions';
import { go } from '../../router';
import { can, session } from '../../session/session';
import { Button } from '../../ui/Button';

export interface SettingsFrameProps {
    title: string;
    // The way back: the settings list, or home from the list itself.
    back: 'settings' | 'home';
    needs?: string;
    children: ComponentChildren;
}

export function SettingsFrame(props: SettingsFrameProps) {
    const signedIn = session.value !== null;
    useEffect(() => {
        if (!session.value) go('sign-in');
    });
    if (!signedIn) return null;
    const allowed = !props.needs || can(props.needs);
    const slug = props.title.toLowerCase().replace(/[^a-z]+/g, '-');
    return (
        <main class="screen screen--settings" aria-labelledby={`${slug}-title`}>
            <header class="settings__head">
                <h1 id={`${slug}-title`}>{props.title}</h1>
                <Button kind="quiet" onClick={() => go(props.back)}>
                    {props.back === 'home' ? 'Back' : 'Back to settings'}
                </Button>
            </header>
            {allowed ? (
                props.children
            ) : (
                <p class="note" role="alert">
                    This needs permission to {describePermission(props.needs!)}.
                </p>
            )}
        </main>
    );
}
