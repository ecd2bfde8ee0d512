// The settings of this till and of the shop: the receipt printer for everyone signed in (it is
// the till's own hardware), backups and Google Drive for those who may change store settings.

import { go } from '../../router';
import { can } from '../../session/session';
import { Button } from '../../ui/Button';
import { SettingsFrame } from './Frame';

export const SETTINGS_SECTIONS: { label: string; screen: string; needs?: string; about: string }[] = [
    { label: 'Receipt printer', screen: 'printer', about: "this till's paper, printer and test page" },
    { label: 'Backups', screen: 'backups', needs: 'manage_store', about: 'copies of the whole shop, taking and restoring them' },
    { label: 'Google Drive', screen: 'drive', needs: 'manage_store', about: "copies of the backups in the owner's Google Drive" },
];

export function SettingsScreen() {
    const open = SETTINGS_SECTIONS.filter((s) => !s.needs || can(s.needs));
    return (
        <SettingsFrame title="Settings" back="home">
            <ul class="settings__list">
                {open.map((section) => (
                    <li key={section.screen}>
                        <Button kind="secondary" onClick={() => go(section.screen)}>
                            {section.label}
                        </Button>
                        <span class="note">{section.about}</span>
                    </li>
                ))}
            </ul>
        </SettingsFrame>
    );
}
