// Every screen of the till, by name. A screen is one component; `go(name, params)` shows it.

import type { FunctionComponent } from 'preact';
import type { Route } from '../router';
import { BACK_OFFICE_SCREENS } from './backoffice';
import { HomeScreen } from './Home';
import { LaneScreen } from './Lane';
import { REPORT_SCREENS } from './reports';
import { RoleScreen } from './Role';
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
    ...BACK_OFFICE_SCREENS,
    ...REPORT_SCREENS,
};
