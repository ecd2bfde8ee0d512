// Every screen of the till, by name. A screen is one component; `go(name, params)` shows it.

import type { FunctionComponent } from 'preact';
import type { Route } from '../router';
import { BACK_OFFICE_SCREENS } from './backoffice';
import { BackupsScreen } from './Backups';
import { GoogleDriveScreen } from './GoogleDrive';
import { HomeScreen } from './Home';
import { SaleScreen } from './Sale';
import { LaneScreen } from './Lane';
import { PrinterSettingsScreen } from './PrinterSettings';
import { REPORT_SCREENS } from './reports';
import { RoleScreen } from './Role';
import { SettingsScreen } from './Settings';
import { SetupScreen } from './Setup';
import { SignInScreen } from './SignIn';
import { StartScreen } from './Start';

export type Screen = FunctionComponent<{ params: Route['params'] }>;

export const SCREENS: Record<string, Screen> = {
    start: StartScreen,
    setup: SetupScreen,
    role: RoleScreen,
    'sign-in': SignInScreen,
    lane: LaneScreen,
    home: HomeScreen,
    sale: SaleScreen,
    settings: SettingsScreen,
    printer: PrinterSettingsScreen,
    backups: BackupsScreen,
    drive: GoogleDriveScreen,
    ...BACK_OFFICE_SCREENS,
    ...REPORT_SCREENS,
};
