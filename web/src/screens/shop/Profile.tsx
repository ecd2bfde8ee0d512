import { SettingsFrame } from './Tabs';

export function ProfileScreen() {
    return <SettingsFrame tab="store-settings">{() => null}</SettingsFrame>;
}
