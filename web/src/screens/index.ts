// Every screen of the till, by name. A screen is one component; `go(name, params)` shows it.

import { h, type FunctionComponent } from 'preact';
import type { Route } from '../router';
import { can } from '../session';
import { BACK_OFFICE_SCREENS } from './backoffice';
import { BackupsScreen } from './Backups';
import { CustomersScreen } from './Customers';
import { DocumentsScreen } from './Documents';
import { GoogleDriveScreen } from './GoogleDrive';
import { HomeScreen } from './Home';
import { SaleScreen } from './Sale';
import { LaneScreen } from './Lane';
import { PARTY_RIGHTS } from './menu';
import { PrinterSettingsScreen } from './PrinterSettings';
import { REPORT_SCREENS } from './reports';
import { RoleScreen } from './Role';
import { ReturnsScreen } from './Returns';
import { SettingsScreen } from './Settings';
import { ShiftScreen } from './Shift';
import { SetupScreen } from './Setup';
import { SignInScreen } from './SignIn';
import { StartScreen } from './Start';

export type Screen = FunctionComponent<{ params: Route['params'] }>;

// The menu's one Customers line: the accounts of the back office for whoever keeps them, the
// till's search and new customer for whoever only sells.
const CustomersEntry: Screen = (props) =>
    PARTY_RIGHTS.some((right) => can(right)) ? h(BACK_OFFICE_SCREENS.customers!, props) : h(CustomersScreen, props);

export const SCREENS: Record<string, Screen> = {
    start: StartScreen,
    setup: SetupScreen,
    role: RoleScreen,
    'sign-in': SignInScreen,
    lane: LaneScreen,
    home: HomeScreen,
    sale: SaleScreen,
    ...BACK_OFFICE_SCREENS,
    shift: ShiftScreen,
    returns: ReturnsScreen,
    customers: CustomersEntry,
    documents: DocumentsScreen,
    settings: SettingsScreen,
    printer: PrinterSettingsScreen,
    backups: BackupsScreen,
    drive: GoogleDriveScreen,
    ...REPORT_SCREENS,
};
