// The store's settings are three pages under one entry of the back office: the business profile
// (with the receipt it heads and the logo), the lanes, and document numbering.

import type { ComponentChildren } from 'preact';
import { go } from '../../router';
import { BackOfficeFrame } from '../../section/Frame';
import type { Shop } from '../../section/shop';

const TABS = [
    { label: 'Business profile', screen: 'store-settings' },
    { label: 'Lanes', screen: 'lanes' },
    { label: 'Numbering', screen: 'numbering' },
];

export function SettingsFrame(props: { tab: string; children: (shop: Shop) => ComponentChildren }) {
    const title = TABS.find((t) => t.screen === props.tab)?.label ?? 'Store settings';
    return (
        <BackOfficeFrame title="Store settings" page="store-settings">
            {(shop) => (
                <>
                    <nav class="tabs" aria-label="Store settings">
                        {TABS.map((t) => (
                            <button
                                key={t.screen}
                                type="button"
                                class="backoffice__page"
                                aria-current={t.screen === props.tab ? 'page' : undefined}
                                onClick={() => go(t.screen)}
                            >
                                {t.label}
                            </button>
                        ))}
                    </nav>
                    <h2>{title}</h2>
                    {props.children(shop)}
                </>
            )}
        </BackOfficeFrame>
    );
}
