// Every screen of the till, by name. A screen is one component; `go(name, params)` shows it.

import type { FunctionComponent } from 'preact';
import type { Route } from '../router';
import { BACK_OFFICE_SCREENS } from './backoffice';
import { HomeScreen } from './Home';
import { REPORT_SCREENS } from './reports';
import { StartScreen } from './Start';

export type Screen = FunctionComponent<{ params: Route['params'] }>;

export const SCREENS: Record<string, Screen> = {
    start: StartScreen,
    home: HomeScreen,
    ...BACK_OFFICE_SCREENS,
    ...REPORT_SCREENS,
};
